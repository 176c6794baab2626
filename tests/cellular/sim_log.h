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

#endif
