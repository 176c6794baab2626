/*
 * Answers NDIS-style requests in place of a real driver, following a script, and keeps a journal
 * of what it was asked. All state sits in one Driver object. A test in the same process calls
 * reset with the script text and reads the journal back; otherwise the first request or sleep
 * loads script and journal file from the environment. A request is checked, decoded into a journal
 * line, failed or answered as scripted, and copied back to the caller.
 */
#include "tests/ndis/fake_driver.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <sstream>

namespace {

constexpr size_t RECORD = 392;
constexpr size_t FIELD = 128;
// The fields lie back to back after the 4-byte command word: 4 + 128 = 132, 132 + 128 = 260, 260 +
// 128 = 388, and the last 4 bytes bring the record to 392.
constexpr size_t APN_AT = 4, USER_AT = 132, PWD_AT = 260, AUTH_AT = 388;

struct Script {
  std::string version = "FAKE-NDIS 1.0";
  // -1 means no fill, which is why this is an int: every byte value remains usable.
  int version_fill = -1;
  std::vector<uint32_t> status{0};
  std::vector<uint32_t> hangup_status{0};
  std::vector<uint32_t> connect{0};
  std::set<uint32_t> fail;
};

struct Driver {
  bool loaded = false;
  Script script;
  // How many answers were taken from each list. status_at serves both status lists and restarts at
  // hang-up; connect_at runs on.
  size_t status_at = 0, connect_at = 0;
  bool hung_up = false;
  std::vector<std::string> journal;
  std::string journal_file;
};

Driver &driver() {
  static Driver d;
  return d;
}

[[noreturn]] void bad_script(const std::string &line) {
  fprintf(stderr, "fake driver: bad script line: %s\n", line.c_str());
  abort();
}

// Splits a comma list, so "0,1,3" gives three values. An empty item or trailing letters abort. The
// result has at least one element, which next relies on.
std::vector<uint32_t> numbers(const std::string &list, int base, const std::string &line) {
  std::vector<uint32_t> out;
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ',')) {
    char *end;
    unsigned long v = strtoul(item.c_str(), &end, base);
    // The empty test is needed because strtoul reads "" as 0 and leaves end at the terminator,
    // which looks like success.
    if (item.empty() || *end != '\0') bad_script(line);
    out.push_back(static_cast<uint32_t>(v));
  }
  if (out.empty()) bad_script(line);
  return out;
}

// Splits at the first equals sign, so a value may contain more of them. A later status or connect
// line replaces the earlier one, while fail lines add up.
Script parse(const std::string &text) {
  Script s;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) {
    if (line.empty()) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) bad_script(line);
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "version") {
      s.version = v;
    } else if (k == "version_fill" && v.size() == 1) {
      // The unsigned cast keeps bytes from 0x80 up from turning negative and reading as no fill.
      s.version_fill = static_cast<unsigned char>(v[0]);
    } else if (k == "status") {
      s.status = numbers(v, 10, line);
    } else if (k == "hangup_status") {
      s.hangup_status = numbers(v, 10, line);
    } else if (k == "connect") {
      s.connect = numbers(v, 10, line);
    } else if (k == "fail") {
      // Command words are given in hexadecimal, unlike the decimal lists above: "fail=a3" fails
      // request 0xA3.
      for (uint32_t w : numbers(v, 16, line)) s.fail.insert(w);
    } else {
      bad_script(line);
    }
  }
  return s;
}

void load_from_environment(Driver &d) {
  if (d.loaded) return;
  // Set before the script is read, so the environment is looked at once. reset sets it too, which
  // keeps the environment out of its tests.
  d.loaded = true;
  if (const char *j = getenv("NDIS_FAKE_JOURNAL")) d.journal_file = j;
  if (const char *p = getenv("NDIS_FAKE_SCRIPT")) {
    FILE *f = fopen(p, "r");
    if (f == nullptr) bad_script(std::string("cannot open ") + p);
    std::string text;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    d.script = parse(text);
  }
}

void note(Driver &d, const std::string &line) {
  d.journal.push_back(line);
  if (d.journal_file.empty()) return;
  // Opened in append mode and closed again for each line, so lines already noted stay in the file
  // if the process ends abruptly.
  int fd = open(d.journal_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string l = line + "\n";
  ssize_t w = write(fd, l.data(), l.size());
  (void)w;
  close(fd);
}

// The last answer repeats: the list 1,3 gives 1, 3, 3 and so on. An empty list would make size() -
// 1 wrap.
uint32_t next(const std::vector<uint32_t> &list, size_t &at) {
  uint32_t v = list[at < list.size() ? at : list.size() - 1];
  at++;
  return v;
}

uint32_t u32_at(const unsigned char *rec, size_t off) {
  return static_cast<uint32_t>(rec[off]) | static_cast<uint32_t>(rec[off + 1]) << 8 |
         static_cast<uint32_t>(rec[off + 2]) << 16 | static_cast<uint32_t>(rec[off + 3]) << 24;
}

// The record is in host byte order: the router, like this machine, is
// little-endian, so the fake reads and writes it byte by byte that way.
void put_u32(unsigned char *rec, size_t off, uint32_t v) {
  for (int i = 0; i < 4; i++) rec[off + i] = static_cast<unsigned char>(v >> (8 * i));
}

bool zero(const unsigned char *p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i]) return false;
  return true;
}

// A text field: its text, and whether it was terminated and cleared past
// the terminator.
std::string field(const unsigned char *rec, size_t off, bool &terminated, bool &clean) {
  const unsigned char *p = rec + off;
  size_t n = 0;
  while (n < FIELD && p[n]) n++;
  terminated = n < FIELD;
  // A field without a terminator counts as clean, so it is reported as UNTERMINATED alone.
  clean = !terminated || zero(p + n, FIELD - n);
  return std::string(reinterpret_cast<const char *>(p), n);
}

bool inet_datagram(int fd) {
  int domain = -1, type = -1;
  socklen_t len = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) < 0) return false;
  // getsockopt overwrites len with the size it returned, so it is set again for the second call.
  len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) < 0) return false;
  return domain == AF_INET && type == SOCK_DGRAM;
}

}  // namespace

namespace fakedrv {

void reset(const std::string &script) {
  Driver &d = driver();
  d = Driver();
  d.loaded = true;
  d.script = parse(script);
}

std::vector<std::string> journal() { return driver().journal; }

std::vector<std::string> requests() {
  std::vector<std::string> out;
  for (const std::string &l : driver().journal)
    if (l.compare(0, 6, "sleep ") != 0) out.push_back(l);
  return out;
}

}  // namespace fakedrv

extern "C" int fakedrv_request(int fd, const char *ifname, void *record) {
  Driver &d = driver();
  load_from_environment(d);
  if (strncmp(ifname, "usb0", IFNAMSIZ) != 0) {
    note(d, std::string("other interface ") + std::string(ifname, strnlen(ifname, 16)));
    return 1;
  }
  if (record == nullptr) {
    note(d, "no record");
    return -EFAULT;
  }
  if (!inet_datagram(fd)) {
    note(d, "not an AF_INET datagram socket");
    return -ENOTTY;
  }
  // Work is done on a copy, so a refused or failed request leaves the caller's record untouched.
  unsigned char rec[RECORD];
  memcpy(rec, record, RECORD);
  uint32_t word = u32_at(rec, 0);
  char name[16];
  snprintf(name, sizeof name, "%x", word);
  std::string line = name;

  if (word == 0xA0) {
    bool t1, t2, t3, c1, c2, c3;
    std::string apn = field(rec, APN_AT, t1, c1), user = field(rec, USER_AT, t2, c2), pwd = field(rec, PWD_AT, t3, c3);
    line += " apn@4=" + apn + " user@132=" + user + " pwd@260=" + pwd +
            " auth@388=" + std::to_string(static_cast<int32_t>(u32_at(rec, AUTH_AT)));
    if (!(t1 && t2 && t3)) line += " UNTERMINATED";
    if (!(c1 && c2 && c3)) line += " DIRTY";
  } else if (word < 0xA0 || word > 0xA7) {
    note(d, line + " UNKNOWN");
    return -EINVAL;
  } else if (!zero(rec + 4, RECORD - 4)) {
    line += " DIRTY";
  }
  // Tested before the answers, so a scripted failure uses up no list entry and a failed hang-up
  // does not count as one.
  if (d.script.fail.count(word)) {
    note(d, line + " FAILED");
    return -EIO;
  }

  // Bytes past each answer are left as a driver may leave them: not zero.
  switch (word) {
    case 0xA0: {
      uint32_t err = next(d.script.connect, d.connect_at);
      rec[0] = static_cast<unsigned char>(err);
      rec[1] = static_cast<unsigned char>(err >> 8);
      // Just the low 16 bits are the result. A caller that reads four bytes gets 0x5A5A0005 for a
      // scripted 5.
      rec[2] = rec[3] = 0x5A;
      line += " -> " + std::to_string(err);
      break;
    }
    case 0xA1:
      // From here on status answers come from hangup_status, starting at its first entry. The flag
      // stays set until reset.
      d.hung_up = true;
      d.status_at = 0;
      break;
    case 0xA2:
      if (d.script.version_fill >= 0) {
        // Fills the whole record, so a nonzero byte leaves the version text without a terminator.
        memset(rec, d.script.version_fill, RECORD);
        line += " -> filled";
      } else {
        memset(rec, 0, RECORD);
        snprintf(reinterpret_cast<char *>(rec), RECORD, "%s", d.script.version.c_str());
        line += " -> " + d.script.version;
      }
      break;
    case 0xA3: {
      uint32_t st = next(d.hung_up ? d.script.hangup_status : d.script.status, d.status_at);
      put_u32(rec, 0, st);
      put_u32(rec, 4, 0x12345678);
      memset(rec + 8, 0x5A, 8);
      line += " -> " + std::to_string(st);
      break;
    }
    // 0xA4 to 0xA7 succeed with the record unchanged.
    default: break;
  }
  memcpy(record, rec, RECORD);
  note(d, line);
  return 0;
}

extern "C" int fakedrv_sleep(const struct timespec *req) {
  Driver &d = driver();
  load_from_environment(d);
  // Notes the wait in microseconds without waiting: 1 s and 500000000 ns give 1500000.
  long us = static_cast<long>(req->tv_sec) * 1000000L + req->tv_nsec / 1000;
  note(d, "sleep " + std::to_string(us));
  return 0;
}
