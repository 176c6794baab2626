// Counting helpers of the cellular system tests: occurrences in a log,
// this process's descriptors and threads, and the commands the simulated
// AT modem logged.
#ifndef TESTS_CELLULAR_COUNTS_H
#define TESTS_CELLULAR_COUNTS_H

#include <dirent.h>

#include <sstream>
#include <string>
#include <vector>

inline size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The log's lines without their "[time] " stamps, whose digits could
// match a number looked for.
inline std::string unstamped(const std::string &log) {
  std::istringstream in(log);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    size_t end = line.rfind('[', 0) == 0 ? line.find("] ") : std::string::npos;
    out += (end == std::string::npos ? line : line.substr(end + 2)) + "\n";
  }
  return out;
}

inline size_t count_entries(const char *dir) {
  size_t n = 0;
  DIR *d = opendir(dir);
  if (!d) return 0;
  for (struct dirent *e; (e = readdir(d)) != nullptr;) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}
inline size_t open_fds() { return count_entries("/proc/self/fd") - 1; }  // less opendir's own
inline size_t threads() { return count_entries("/proc/self/task"); }

// The commands in at-sim's log ("rx <command>" lines), in order.
inline std::vector<std::string> at_sim_received(const std::string &sim_log) {
  std::vector<std::string> v;
  std::istringstream in(sim_log);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("rx ", 0) == 0) v.push_back(line.substr(3));
  return v;
}

#endif
