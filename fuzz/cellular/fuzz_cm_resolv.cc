// The resolver rewrite over any existing file: the result is our servers'
// tagged lines at the head, then every other line whole and in order; a
// second identical rewrite changes nothing, no temporary file is left, and
// a symlinked file stays a link to the rewritten target.
//
// Input: one flag byte (bit 0 family 6, bit 1/2 first/second server, bit 3
// through a symlink, high nibble the interface name's length, 0 for
// "wwan0"), the name's characters, 32 bytes of server addresses as the
// modem gives them, then the file.
#include <dirent.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/ifname.h"
#include "cellular/cm/cm_ipv4.h"
#include "cellular/cm/cm_ipv6.h"
#include "cellular/cm/core/cm_run.h"
#include "cellular/common/cm_file.h"
#include "fuzz/cellular/fuzz_tmpdir.h"

namespace {

std::string dir, file_path, link_path, lock_path;

bool put(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

// Ours: the tag as a whole word, i.e. followed by the end or a blank.
bool tagged(const std::string &line, const std::string &tag) {
  for (size_t at = line.find(tag); at != std::string::npos; at = line.find(tag, at + 1)) {
    size_t end = at + tag.size();
    if (end == line.size() || line[end] == ' ' || line[end] == '\t' || line[end] == '\r') return true;
  }
  return false;
}

int entries(const std::string &d) {
  int n = 0;
  DIR *h = opendir(d.c_str());
  if (!h) return -1;
  while (struct dirent *e = readdir(h))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) n++;
  closedir(h);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  dir = fuzztmp::make("fuzz_cm_resolv");
  file_path = dir + "/real.conf";
  link_path = dir + "/resolv.conf";
  // The writers' one lock, here rather than the system's.
  lock_path = dir + "/resolv.lock";
  cm_resolv_lock = lock_path.c_str();
  // The manager logs failures on standard output.
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  size_t at = 1;
  const int family = flags & 1 ? 6 : 4;
  size_t len = flags >> 4;
  std::string ifname = "wwan0";
  if (len) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
    if (size < at + len) return 0;
    ifname.clear();
    for (size_t i = 0; i < len; i++) ifname += kChars[data[at + i] % (sizeof(kChars) - 1)];
    at += len;
  }
  // The manager only ever names a valid interface here.
  if (!ifname_valid(ifname.c_str())) return 0;
  uint8_t servers[32] = {};
  size_t take = size - at < sizeof(servers) ? size - at : sizeof(servers);
  memcpy(servers, data + at, take);
  at += take;
  const std::string before(reinterpret_cast<const char *>(data + at), size - at);

  std::string first, second;
  if (family == 4) {
    first = ipv4_to_text(static_cast<uint32_t>(servers[0]) << 24 | servers[1] << 16 | servers[2] << 8 | servers[3]);
    second =
        ipv4_to_text(static_cast<uint32_t>(servers[16]) << 24 | servers[17] << 16 | servers[18] << 8 | servers[19]);
  } else {
    first = ipv6_to_text(servers);
    second = ipv6_to_text(servers + 16);
  }
  const char *f = flags & 2 ? first.c_str() : nullptr;
  const char *s = flags & 4 ? second.c_str() : nullptr;
  const bool via_link = flags & 8;

  unlink(file_path.c_str());
  unlink(link_path.c_str());
  if (!put(file_path, before)) abort();
  if (via_link && symlink("real.conf", link_path.c_str()) != 0) abort();
  const std::string &path = via_link ? link_path : file_path;

  const std::string tag = "# IPV" + std::to_string(family) + " " + ifname;
  std::vector<std::string> kept;
  int dropped = 0;
  for (size_t p = 0; p < before.size();) {
    size_t nl = before.find('\n', p);
    std::string line = before.substr(p, nl == std::string::npos ? std::string::npos : nl - p);
    p = nl == std::string::npos ? before.size() : nl + 1;
    if (tagged(line, tag))
      dropped++;
    else
      kept.push_back(line);
  }
  std::string want;
  if (!f && dropped == 0) {
    want = before;
  } else {
    if (f) want += "nameserver " + first + " " + tag + "\n";
    if (s) want += "nameserver " + second + " " + tag + "\n";
    for (const std::string &k : kept) want += k + "\n";
  }

  for (int round = 0; round < 2; round++) {
    update_resolv_conf_at(path.c_str(), family, ifname.c_str(), f, s);
    bool present;
    const std::string after = fuzztmp::slurp(file_path, &present);
    if (!present || after != want) {
      fprintf(stderr, "round %d: got %zu bytes, want %zu\n", round + 1, after.size(), want.size());
      abort();
    }
    struct stat st;
    if (via_link && (lstat(link_path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))) abort();
    // The file, the lock and the link: no temporary file survives.
    if (entries(dir) != (via_link ? 3 : 2)) abort();
  }
  return 0;
}
