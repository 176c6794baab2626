// Route-client probe: talks to the route manager's socket with its own
// codec, for the tests and the benchmark.
//   oserv_probe [-s PATH] add TYPE PREFIX [via GW]... [dev N]... [blackhole] [distance D] [metric M] [flags F]
//   oserv_probe [-s PATH] del TYPE PREFIX [via GW] [dev N]
//   oserv_probe [-s PATH] lookup ADDR
//   oserv_probe [-s PATH] import PREFIX
//   oserv_probe [-s PATH] watch [-n COUNT] [-t MS] [ifinfo] [type N]... [default]
//   oserv_probe [-s PATH] raw HEX [-t MS]
//   oserv_probe [-s PATH] batch        (add/del lines on standard input, one connection)
// Received messages are printed one per line ("hex: decoded"); "sent" is
// printed once the requests are written.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/routemgr/probe_codec.h"

using probe::Bytes;

namespace {

// Gives a connected stream socket, or -1. main prints strerror(errno) after a failure.
int connect_to(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) return -1;
  // The path is copied without its NUL. The zeroed struct supplies it, which is why a path that
  // would fill sun_path completely is refused above.
  memcpy(sa.sun_path, path.data(), path.size());
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// write() may take only part of the bytes, so the loop goes on from off until all are out. Since
// main ignores SIGPIPE, a closed peer shows up here as a failed write and gives false. An empty b
// succeeds without a write, which batch relies on for its last chunk.
bool send_all(int fd, const Bytes &b) {
  size_t off = 0;
  while (off < b.size()) {
    ssize_t n = write(fd, b.data() + off, b.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// The monotonic clock keeps the deadline in receive() right when the system time is changed.
long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Prints what arrives until count messages were seen (0: no limit), the
// peer closes, or ms pass without a message. The number printed.
int receive(int fd, int count, int ms) {
  Bytes buf;
  int seen = 0;
  long deadline = now_ms() + ms;
  for (;;) {
    long left = deadline - now_ms();
    if (left <= 0) break;
    struct pollfd p = {fd, POLLIN, 0};
    // The wait is only what is left until the deadline, worked out again on each turn, so signals
    // and incomplete messages cannot stretch it.
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    uint8_t tmp[65536];
    ssize_t n = read(fd, tmp, sizeof tmp);
    // End of stream and a read error are treated alike. Bytes still in buf are then the start of a
    // message that can no longer be completed, so they are shown as malformed.
    if (n <= 0) {
      if (!buf.empty()) printf("%s: malformed: %zu trailing bytes\n", probe::hex(buf).c_str(), buf.size());
      printf("closed\n");
      fflush(stdout);
      return seen;
    }
    buf.insert(buf.end(), tmp, tmp + n);
    // split() takes the whole messages out of buf and leaves a partial one there for the next read
    // to complete.
    for (const auto &m : probe::split(&buf)) {
      printf("%s: %s\n", probe::hex(m).c_str(), probe::decode(m).c_str());
      seen++;
      // Only a whole message restarts the timer, so ms limits the silence between messages and not
      // the total time.
      deadline = now_ms() + ms;
    }
    fflush(stdout);
    // The count is checked after everything from one read is printed, so seen can pass count: with
    // count 1 and two messages in one read, both are printed and 2 is returned.
    if (count && seen >= count) break;
  }
  return seen;
}

// Base 0 accepts decimal, hex and octal, so 16, 0x10 and 020 are the same value. Trailing text,
// overflow and values above max are refused, and *out is written only on success.
bool parse_uint(const std::string &s, unsigned long max, unsigned long *out) {
  if (s.empty()) return false;
  char *end;
  errno = 0;
  unsigned long v = strtoul(s.c_str(), &end, 0);
  if (*end || errno || v > max) return false;
  *out = v;
  return true;
}

// "add|del TYPE PREFIX ..." into one request.
bool route_request(const std::vector<std::string> &w, Bytes *out, std::string *err) {
  // Words 0 to 2 are the command, the type and the prefix; what follows is read as options in a
  // loop.
  if (w.size() < 3) {
    *err = "usage: add|del TYPE PREFIX ...";
    return false;
  }
  probe::Route r;
  unsigned long v;
  if (!parse_uint(w[1], 255, &v)) {
    *err = "bad type " + w[1];
    return false;
  }
  r.type = static_cast<uint8_t>(v);
  if (!probe::parse_prefix(w[2], &r.prefix, &r.prefixlen)) {
    *err = "bad prefix " + w[2];
    return false;
  }
  // Nexthops are appended in the order given, while a repeated distance, metric or flags
  // overwrites the earlier one.
  for (size_t i = 3; i < w.size(); i++) {
    const std::string &k = w[i];
    bool has_arg = i + 1 < w.size();
    probe::Nexthop nh;
    // blackhole is the one option without a value, so it has to be handled before the check for a
    // missing value.
    if (k == "blackhole") {
      nh.type = 9;
      r.nexthops.push_back(nh);
      continue;
    }
    if (!has_arg) {
      *err = "missing value after " + k;
      return false;
    }
    const std::string &a = w[++i];
    uint8_t len;
    if (k == "via" && probe::parse_prefix(a, &nh.gate, &len) && len == 32) {
      nh.type = 3;
      r.nexthops.push_back(nh);
    } else if (k == "dev" && parse_uint(a, 0xffffffffUL, &v)) {
      nh.type = 1;
      nh.ifindex = static_cast<uint32_t>(v);
      r.nexthops.push_back(nh);
    } else if (k == "distance" && parse_uint(a, 255, &v)) {
      r.has_distance = true;
      r.distance = static_cast<uint8_t>(v);
    } else if (k == "metric" && parse_uint(a, 0xffffffffUL, &v)) {
      r.has_metric = true;
      r.metric = static_cast<uint32_t>(v);
    } else if (k == "flags" && parse_uint(a, 255, &v)) {
      r.flags = static_cast<uint8_t>(v);
    } else {
      *err = "bad word " + k + " " + a;
      return false;
    }
  }
  *out = probe::encode_route(w[0] == "add" ? probe::kRouteAdd : probe::kRouteDelete, r);
  return true;
}

int usage() {
  fprintf(stderr, "usage: oserv_probe [-s PATH] add|del|lookup|import|watch|raw|batch ...\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> w(argv + 1, argv + argc);
  std::string path = "/tmp/.oserv";
  // -s is recognised only as the first word; it is removed so that w[0] is the command from here
  // on.
  if (w.size() >= 2 && w[0] == "-s") {
    path = w[1];
    w.erase(w.begin(), w.begin() + 2);
  }
  if (w.empty()) return usage();
  // The connection is made before the command is looked at, so even an unknown command needs a
  // listening server to reach the usage text. Exit status 1 stands for a socket failure, 2 for bad
  // arguments.
  int fd = connect_to(path);
  if (fd < 0) {
    fprintf(stderr, "oserv_probe: connect %s: %s\n", path.c_str(), strerror(errno));
    return 1;
  }
  const std::string &cmd = w[0];
  std::string err;
  Bytes req;
  int wait_ms = 300;

  if (cmd == "add" || cmd == "del") {
    if (!route_request(w, &req, &err)) {
      fprintf(stderr, "oserv_probe: %s\n", err.c_str());
      return 2;
    }
    // No answer is awaited for add and del; success means only that the bytes were written.
    if (!send_all(fd, req)) return 1;
    printf("sent\n");
    return 0;
  }
  if (cmd == "lookup" || cmd == "import") {
    uint32_t addr;
    uint8_t len;
    if (w.size() != 2 || !probe::parse_prefix(w[1], &addr, &len)) return usage();
    // lookup sends the address alone and drops any length given with it; import sends both.
    req = cmd == "lookup" ? probe::encode_nexthop_lookup(addr) : probe::encode_import_lookup(len, addr);
    if (!send_all(fd, req)) return 1;
    // The status is 0 only when exactly one message arrived, with at most 2 seconds to wait for
    // it.
    return receive(fd, 1, 2000) == 1 ? 0 : 1;
  }
  if (cmd == "watch") {
    int count = 0;
    // Requests go out while the words are being read, in their order, so a bad word later on ends
    // the run after the earlier ones were sent. -n and -t work from any position, because
    // receive() starts after the loop.
    for (size_t i = 1; i < w.size(); i++) {
      unsigned long v;
      if (w[i] == "-n" && i + 1 < w.size() && parse_uint(w[i + 1], 1000000, &v)) {
        count = static_cast<int>(v);
        i++;
      } else if (w[i] == "-t" && i + 1 < w.size() && parse_uint(w[i + 1], 600000, &v)) {
        wait_ms = static_cast<int>(v);
        i++;
      } else if (w[i] == "ifinfo") {
        req = probe::message(probe::kInterfaceAdd);
      } else if (w[i] == "default") {
        req = probe::message(probe::kRedistDefaultAdd);
      } else if (w[i] == "type" && i + 1 < w.size() && parse_uint(w[i + 1], 255, &v)) {
        req = probe::message(probe::kRedistAdd, Bytes{static_cast<uint8_t>(v)});
        i++;
      } else {
        return usage();
      }
      if (!req.empty() && !send_all(fd, req)) return 1;
      // Without this, a following -n or -t, which sets no request, would send the last one again.
      req.clear();
    }
    printf("sent\n");
    // Piped output is buffered, so without the flush a reader would not see "sent" until receive()
    // prints something or ends.
    fflush(stdout);
    receive(fd, count, wait_ms);
    return 0;
  }
  if (cmd == "raw") {
    // The bytes go out exactly as given, header included; no length is added or checked, so broken
    // messages can be sent too.
    if (w.size() < 2 || !probe::parse_hex(w[1], &req)) return usage();
    unsigned long v;
    if (w.size() == 4 && w[2] == "-t" && parse_uint(w[3], 600000, &v)) wait_ms = static_cast<int>(v);
    if (!send_all(fd, req)) return 1;
    printf("sent\n");
    fflush(stdout);
    receive(fd, 0, wait_ms);
    return 0;
  }
  if (cmd == "batch") {
    // Requests are gathered and written in large chunks, as a busy client would.
    Bytes out;
    std::string line;
    long n = 0;
    while (std::getline(std::cin, line)) {
      std::istringstream in(line);
      std::vector<std::string> words;
      for (std::string x; in >> x;) words.push_back(x);
      if (words.empty()) continue;
      // An unknown first word stops the test before route_request() runs, so err is still empty
      // and the fixed text is printed instead.
      if ((words[0] != "add" && words[0] != "del") || !route_request(words, &req, &err)) {
        fprintf(stderr, "oserv_probe: line %ld: %s\n", n + 1, err.empty() ? "add|del only" : err.c_str());
        // Requests still gathered in out are dropped here, but chunks of 64 KiB or more written
        // earlier have already gone to the server.
        return 2;
      }
      out.insert(out.end(), req.begin(), req.end());
      n++;
      if (out.size() >= 65536) {
        if (!send_all(fd, out)) return 1;
        out.clear();
      }
    }
    // Sends the rest below the chunk size, which may be nothing.
    if (!send_all(fd, out)) return 1;
    printf("sent %ld\n", n);
    return 0;
  }
  return usage();
}
