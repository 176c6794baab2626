/*
 * Sets up the IPv6 side of a call and keeps its name servers in the resolver file.
 * set_ipv6_address checks its input, stores the results through nvram_set, derives the LAN address
 * from the WAN prefix and the bridge's hardware address, and then runs the system's network tools.
 * Resolver updates go through update_resolv_conf_at to write_resolv, which works under a file
 * lock; when the lock stays busy the update waits in pending until resolv_conf_retry runs it.
 * Several text helpers return thread-local buffers, so a caller copies a result it needs beyond
 * the next call.
 */
#include "cellular/cm/cm_ipv6.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/ifname.h"
#include "cellular/cm/core/harvon_seams.h"
#include "cellular/common/cm_file.h"
#include "cellular/common/cm_log.h"
#include "cellular/cm/core/cm_run.h"
#include "cellular/cm/cm_state_machine.h"
#include "platform/nvram/nvram.h"

const char *cm_lan_bridge = "br0";

namespace {

// Closes the descriptor on every way out of a scope. Copying is deleted because two guards would
// close the same number twice.
struct fd_guard {
  int fd;
  explicit fd_guard(int f) : fd(f) {}
  ~fd_guard() {
    if (fd >= 0) close(fd);
  }
  fd_guard(const fd_guard &) = delete;
  fd_guard &operator=(const fd_guard &) = delete;
};

// Our own line of this tag: the tag ends the line or is followed by a
// blank, so wwan0's tag never takes wwan0_1's lines.
bool has_tag(const std::string &line, const std::string &tag) {
  // The search goes on after a match inside a longer name, since the real tag may still follow on
  // the same line.
  for (size_t at = line.find(tag); at != std::string::npos; at = line.find(tag, at + 1)) {
    size_t end = at + tag.size();
    if (end == line.size() || line[end] == ' ' || line[end] == '\t' || line[end] == '\r') return true;
  }
  return false;
}

bool valid_ip6(const char *text) {
  struct in6_addr a;
  return text && inet_pton(AF_INET6, text, &a) == 1;
}

}  // namespace

void update_resolv_conf(int family, const char *ifname, const char *first, const char *second) {
  update_resolv_conf_at(CM_RESOLV_CONF, family, ifname, first, second);
}

namespace {

// A write the lock kept back, done at the next check; main's thread only.
struct pending_update {
  // Owned copies: the caller's pointers need not live until the retry.
  std::string path, ifname, first, second;
  int family;
  // These keep a null server apart from an empty string, because a null first means "only remove".
  bool has_first, has_second;
};
std::vector<pending_update> pending;

bool stopping(void) { return g_stop_requested != 0; }

// False when the lock stayed held: nothing was read or written.
bool write_resolv(const char *path, int family, const char *ifname, const char *first, const char *second) {
  char tagbuf[64];
  // Family 6 on wwan0 gives "# IPV6 wwan0", which is both appended to new lines and searched for
  // in old ones.
  snprintf(tagbuf, sizeof(tagbuf), "# IPV%d %s", family, ifname ? ifname : "");
  const std::string tag = tagbuf;
  // One writer at a time among the instances and the other managers.
  fixed_file_lock lock(cm_resolv_lock, CM_RESOLV_LOCK_WAIT_MS, stopping);
  if (lock.busy()) return false;
  fixed_target target = fixed_resolve(path);

  std::vector<std::string> kept;
  int dropped = 0;
  // Only a regular file is read: another user's link is not followed, a
  // FIFO would never end, and lines another user could have written are
  // not kept.
  FILE *in = nullptr;
  if (target.kind == fixed_target::FILE) {
    int fd = fixed_open_regular(target.path.c_str(), O_RDONLY);
    struct stat st;
    if (fd == FIXED_NOT_REGULAR) {
      // The old contents are not kept in this case; the changed kind is what fixed_target_note
      // gets to see.
      target.kind = fixed_target::OTHER;
    } else if (fd < 0 && errno != ENOENT) {
      cm_log("fopen %s fail, errno:%d (%s)\n", path, errno, strerror(errno));
      // Rewriting without having read the file would lose everyone else's lines, so it stays as it
      // is. True means "do not queue"; a missing file is no error and is created below if there
      // are servers.
      return true;
    } else if (fd >= 0 && (fstat(fd, &st) != 0 || !fixed_kept_file(target.path, st))) {
      close(fd);
    } else if (fd >= 0) {
      in = fdopen(fd, "re");
      if (!in) close(fd);
    }
  }
  if (in) {
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, in)) >= 0) {
      std::string s(line, static_cast<size_t>(n));
      // The newline is removed here and put back when the text is built, so a last line without
      // one gains it.
      if (!s.empty() && s.back() == '\n') s.pop_back();
      if (has_tag(s, tag))
        dropped++;
      else
        kept.push_back(s);
    }
    free(line);
    fclose(in);
  }
  // Nothing to add and nothing of ours to remove: the file is not rewritten.
  if (!first && dropped == 0) return true;

  std::string text;
  char buf[160];
  if (first) {
    snprintf(buf, sizeof(buf), "nameserver %s %s\n", first, tagbuf);
    text += buf;
  }
  if (second) {
    snprintf(buf, sizeof(buf), "nameserver %s %s\n", second, tagbuf);
    text += buf;
  }
  // Kept lines follow the new servers because resolvers try name servers in file order.
  for (const std::string &s : kept) text += s + "\n";

  std::string note = fixed_target_note(target);
  if (!note.empty()) cm_log("%s\n", note.c_str());
  if (int e = fixed_replace_file(target.path, text, 0644))
    cm_log("fopen %s fail, errno:%d (%s)\n", path, e, strerror(e));
  // Also true after a failed replacement: that error is logged, and only a busy lock leads to a
  // retry.
  return true;
}

}  // namespace

void update_resolv_conf_at(const char *path, int family, const char *ifname, const char *first, const char *second) {
  const std::string name = ifname ? ifname : "";
  bool was_pending = false;
  // A newer update replaces the queued one for the same file, family and interface; otherwise a
  // later retry would bring back outdated servers. was_pending also keeps the busy note from being
  // logged again.
  for (auto it = pending.begin(); it != pending.end();) {
    if (it->family == family && it->ifname == name && it->path == path) {
      it = pending.erase(it);
      was_pending = true;
    } else {
      ++it;
    }
  }
  if (write_resolv(path, family, ifname, first, second)) return;
  if (!was_pending && !stopping()) cm_log("%s\n", cm_resolv_busy_note().c_str());
  pending.push_back(
      {path, name, first ? first : "", second ? second : "", family, first != nullptr, second != nullptr});
}

void resolv_conf_retry(void) {
  std::vector<pending_update> now;
  // Taking the whole list first lets updates that fail again be pushed back without disturbing the
  // loop over it.
  now.swap(pending);
  for (const pending_update &u : now) {
    if (stopping() || !write_resolv(u.path.c_str(), u.family, u.ifname.c_str(), u.has_first ? u.first.c_str() : nullptr,
                                    u.has_second ? u.second.c_str() : nullptr))
      pending.push_back(u);
  }
}

const char *ipv6_to_text(const uint8_t a[16]) {
  static thread_local char text[64];
  snprintf(text, sizeof(text), "%x:%x:%x:%x:%x:%x:%x:%x", (a[0] << 8) | a[1], (a[2] << 8) | a[3], (a[4] << 8) | a[5],
           (a[6] << 8) | a[7], (a[8] << 8) | a[9], (a[10] << 8) | a[11], (a[12] << 8) | a[13], (a[14] << 8) | a[15]);
  return text;
}

const char *ipv6_prefix_of(uint8_t *out, const char *text, unsigned prefix) {
  static thread_local char result[INET6_ADDRSTRLEN];
  uint8_t b[16];
  memset(b, 0, sizeof(b));
  result[0] = '\0';
  // Null or unparsable text yields an empty string and sixteen zero bytes. The second memset keeps
  // that result independent of what inet_pton did to the buffer.
  if (!text || inet_pton(AF_INET6, text, b) != 1) {
    memset(b, 0, sizeof(b));
    if (out) memcpy(out, b, 16);
    return result;
  }
  // Number of low bits to clear, with prefix 0 treated as 64. For prefix 60 it is 68: bytes 15
  // down to 8 become zero, then the remaining 4 bits mask byte 7 with 0xF0.
  int host = prefix == 0 ? 64 : 128 - static_cast<int>(prefix);
  for (int i = 15; host > 0 && i >= 0; i--) {
    if (host >= 8) {
      b[i] = 0;
      host -= 8;
    } else {
      b[i] = static_cast<uint8_t>(b[i] & (0xFF << host));
      host = 0;
    }
  }
  inet_ntop(AF_INET6, b, result, sizeof(result));
  if (out) memcpy(out, b, 16);
  return result;
}

// On failure out is left untouched, so the caller must fill it beforehand.
void get_ifc_hwaddr(const char *ifname, uint8_t out[6]) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  fd_guard g(fd);
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%.15s", ifname);
  if (ioctl(fd, SIOCGIFHWADDR, &ifr) != 0) return;
  memcpy(out, ifr.ifr_hwaddr.sa_data, 6);
}

const char *lan_ipv6_from_prefix(const char *address, unsigned prefix) {
  static thread_local char result[INET6_ADDRSTRLEN];
  uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
  get_ifc_hwaddr(cm_lan_bridge, mac);
  // Flips the universal/local bit, as the modified EUI-64 format requires. Hardware address
  // 00:11:22:33:44:55 with prefix 2001:db8:0:1::/64 gives 2001:db8:0:1:211:22ff:fe33:4455.
  mac[0] ^= 0x02;
  uint8_t b[16];
  ipv6_prefix_of(b, address, prefix);
  const uint8_t eui[8] = {mac[0], mac[1], mac[2], 0xFF, 0xFE, mac[3], mac[4], mac[5]};
  memcpy(b + 8, eui, sizeof(eui));
  inet_ntop(AF_INET6, b, result, sizeof(result));
  return result;
}

void set_ipv6_address(const char *ifname, const char *address, const char *gateway, unsigned prefix) {
  // Checked before anything is stored, so a refused call leaves both the stored keys and the
  // interfaces unchanged.
  if (!ifname_valid(ifname) || !valid_ip6(address) || prefix > 128) {
    cm_log("%s: refused interface '%s' or address '%s/%u'\n", __func__, ifname ? ifname : "", address ? address : "",
           prefix);
    return;
  }
  char key[64], value[8];
  nvram_set("ipv6_wan_addr", address);
  snprintf(key, sizeof(key), "%s_ip6addr", ifname);
  nvram_set(key, address);
  snprintf(value, sizeof(value), "%u", prefix % 1000);
  nvram_set("ipv6_prefix_real_len_wan", value);
  std::string lan = lan_ipv6_from_prefix(address, prefix);
  nvram_set("ipv6_isp_gw_xx", gateway ? gateway : "");

  char with_len[INET6_ADDRSTRLEN + 8];
  if (cm_tool_executable("/usr/sbin/ip")) {
    cm_system({"ip", "-6", "address", "flush", "dev", ifname});
    // The data interface gets a /128, so the kernel adds no route for the whole prefix there; the
    // prefix length goes on the LAN interface below.
    snprintf(with_len, sizeof(with_len), "%s/%u", address, 128U);
    cm_system({"ip", "-6", "address", "add", with_len, "dev", ifname});
    const char *lan_if = nvram_get("lan_ifname");
    if (!ifname_valid(lan_if)) {
      cm_log("lan_ifname '%s' is not an interface name, LAN address %s not set\n", lan_if ? lan_if : "", lan.c_str());
      // The WAN address set above stays in place.
      return;
    }
    snprintf(with_len, sizeof(with_len), "%s/%u", lan.c_str(), prefix);
    cm_system({"ip", "-6", "address", "add", with_len, "dev", lan_if});
  } else {
    snprintf(with_len, sizeof(with_len), "%s/%u", address, prefix);
    cm_system({"ifconfig", ifname, with_len});
    // The default route names only the device, not the gateway.
    cm_system({"route", "-A", "inet6", "add", "default", "dev", ifname});
  }
}
