// Reads the simulated QMI modem's log: the requests it received, in order.
#ifndef TESTS_CELLULAR_SIM_LOG_H
#define TESTS_CELLULAR_SIM_LOG_H

#include <stddef.h>

#include <sstream>
#include <string>
#include <vector>

// "service:msg" of every request in the log ("1:0x0020").
inline std::vector<std::string> sim_requests(const std::string &log) {
  std::vector<std::string> v;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("rx service=", 0) != 0) continue;
    size_t m = line.find("msg=");
    if (m == std::string::npos) continue;
    v.push_back(line.substr(11, line.find(' ', 11) - 11) + ":" + line.substr(m + 4, 6));
  }
  return v;
}

inline size_t requests_of(const std::string &log, const std::string &service_msg) {
  size_t n = 0;
  for (const std::string &r : sim_requests(log)) n += r == service_msg;
  return n;
}

// The TLVs of each request of one "service:msg", in order, as
// "type:value" in hex ("30:02,17:,19:04"; an empty value has length 0).
inline std::vector<std::string> request_tlvs(const std::string &log, const std::string &service_msg) {
  std::vector<std::string> v;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    size_t m = line.find("msg="), b = line.find("bytes=");
    if (line.rfind("rx service=", 0) != 0 || m == std::string::npos || b == std::string::npos ||
        line.substr(11, line.find(' ', 11) - 11) + ":" + line.substr(m + 4, 6) != service_msg)
      continue;
    std::string hex = line.substr(b + 6), tlvs;
    // The service header is 13 bytes.
    for (size_t at = 26; at + 6 <= hex.size();) {
      size_t len = std::stoul(hex.substr(at + 2, 2), nullptr, 16) | std::stoul(hex.substr(at + 4, 2), nullptr, 16) << 8;
      if (!tlvs.empty()) tlvs += ",";
      tlvs += hex.substr(at, 2) + ":" + hex.substr(at + 6, 2 * len);
      at += 6 + 2 * len;
    }
    v.push_back(tlvs);
  }
  return v;
}

#endif
