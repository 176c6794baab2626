/*
 * Decides which LAN clients the firewall lets through, and gives each its one-time code and its
 * details script. A client gets in by the code sent to its mobile or by a yes from the M2M agent,
 * and both paths end in authorise. The code, its wrong-try count and the state live in the shared
 * client record, touched under the list lock. Opening and closing follow one order: mark the
 * record changing, drop the lock, take a firewall turn, run the commands, then record the result
 * under the lock.
 */
#include "portal/auth.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "base/random.h"
#include "base/wipe.h"
#include "portal/client.h"
#include "portal/conf.h"
#include "portal/exec.h"
#include "portal/firewall.h"
#include "portal/gatrix_seams.h"
#include "portal/http.h"
#include "portal/limits.h"
#include "portal/m2m.h"
#include "portal/trace.h"
#include "portal/valid.h"

namespace {

// The loop covers the whole stored code even after a mismatch, so the time taken does not show how
// many leading characters were right. A length difference sets diff at the start, and a short
// input is compared as if padded with zero bytes. given must not be null.
bool same_secret(const std::string &stored, const char *given) {
  size_t n = strlen(given);
  unsigned diff = stored.size() != n;
  for (size_t i = 0; i < stored.size(); i++)
    diff |= static_cast<unsigned char>(stored[i]) ^ static_cast<unsigned char>(i < n ? given[i] : 0);
  return diff == 0;
}

// Called with the lock held, the client settled; returns without it. The
// firewall commands run without the lock, the client marked changing; the
// state and the lease file are written in the same firewall turn, so that a
// reload's restore sees the client as its rules are.
void authorise(gtclient_rec *c) {
  // A second login leaves auth_time alone, so it does not extend the login timeout.
  if (c->state == GX_CLIENT_AUTHORISED) {
    gtclient_unlock();
    return;
  }
  gtclient_change_begin(c);
  gtclient_unlock();
  // The turn is taken only after the list lock is dropped: the thread whose turn it is needs that
  // lock to record its result, so waiting here with the lock held could deadlock.
  fw_turn turn;
  fw_auth_action(c, 1);
  gtclient_lock();
  c->state = GX_CLIENT_AUTHORISED;
  c->auth_time = static_cast<int32_t>(gx_uptime());
  gtclient_change_end(c);
  gtclient_unlock();
  // update_lease takes the list lock itself, so it has to come after the unlock. The turn lasts
  // until the function returns and so covers the write.
  update_lease(&g_gtclient_list);
}

// The requester's record (by address; with a MAC, only when it is that
// one) is closed and marked logged out; it stays.
void logout(in_addr_t ip, const uint8_t *mac) {
  gtclient_lock();
  gtclient_rec *c = gtclient_settled(&g_gtclient_list, ip, 0);
  if (!c || (mac && memcmp(c->mac, mac, 6) != 0)) {
    gtclient_unlock();
    return;
  }
  gtclient_change_begin(c);
  gtclient_unlock();
  fw_turn turn;
  gtclient_logout(c);
  // gtclient_logout takes and drops the lock itself, so the guard starts only after it. Being
  // declared after the turn, the guard is released first.
  gtclient_guard lock;
  gtclient_change_end(c);
}

// Writes s as a single-quoted JavaScript string. Quotes, backslashes and control characters become
// hex escapes, for example a quote becomes \x27. Angle brackets are escaped too, so that a value
// holding a closing script tag cannot end the script in a page. Bytes from 0x80 up pass unchanged.
void js_string(std::string &out, const char *s) {
  out += '\'';
  for (; *s; s++) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c == '\'' || c == '\\' || c < 0x20 || c == 0x7f || c == '<' || c == '>') {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '\'';
}

}  // namespace

bool (*gx_random)(uint8_t *buf, size_t len) = random_fill;

bool gx_make_code(char out[7]) {
  int n = 0;
  // Draws 16 bytes at a time until six digits are found. A byte of 137 gives '7', while 253 is
  // skipped. When the source fails, out may be part filled and has no terminator.
  while (n < 6) {
    uint8_t bytes[16];
    if (!gx_random(bytes, sizeof bytes)) return false;
    // 250 is the largest multiple of 10 in a byte: no digit is favoured.
    for (size_t i = 0; i < sizeof bytes && n < 6; i++) {
      if (bytes[i] < 250) out[n++] = static_cast<char>('0' + bytes[i] % 10);
    }
  }
  out[6] = '\0';
  return true;
}

// Comma and colon separate the fields of the agent's line and a control character could end it
// early, so none of them may appear in the number.
bool gx_valid_mobile(const char *s) {
  size_t n = strlen(s);
  if (n == 0 || n > GX_MOBILE_MAX) return false;
  for (; *s; s++) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c < 0x20 || c == 0x7f || c == ',' || c == ':') return false;
  }
  return true;
}

bool gx_valid_js_name(const char *s) {
  if (!s) return false;
  size_t n = strlen(s);
  if (n == 0 || n > 64) return false;
  for (size_t i = 0; i < n; i++) {
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    // A digit is accepted anywhere but first: "a1" passes, "1a" does not.
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool client_login(in_addr_t ip, const char *mobile, const char *pass) {
  trace("Start auth");
  gtclient_lock();
  // Waits out a change by another thread, so that authorise sees a final state. An unknown client
  // gets a record here if its address is in the ARP table.
  gtclient_rec *c = gtclient_settled(&g_gtclient_list, ip, 1);
  if (!c) {
    gtclient_unlock();
    trace("Can't find or add client\n");
    return false;
  }
  // Mode 0 lets the client in without a code. In other modes both the number and the code must
  // match what sms_code_send stored.
  if (g_gatrix.auth_mode != 0) {
    bool ok =
        mobile && pass && !c->mobile.empty() && !c->code.empty() && c->mobile == mobile && same_secret(c->code, pass);
    if (!ok) {
      trace("auth faild\n");
      // A wrong number counts as a try as well. The fifth failure drops the code, and logins then
      // fail until a new one is sent.
      if (!c->code.empty() && ++c->code_tries >= GX_CODE_TRIES) {
        trace("too many wrong codes, code dropped\n");
        c->code.clear();
        c->code_tries = 0;
      }
      gtclient_unlock();
      return false;
    }
  }
  // authorise gives up the lock, so c must not be used after it.
  authorise(c);
  return true;
}

bool sms_code_send(in_addr_t ip, const char *mobile) {
  if (!mobile || !gx_valid_mobile(mobile)) {
    trace("mobile number refused\n");
    return false;
  }
  char code[7];
  if (!gx_make_code(code)) {
    trace("no random source\n");
    return false;
  }
  char msg[128];
  {
    gtclient_guard lock;
    // There is no need to wait for a change in flight: only the number, the code and the try count
    // are written, and neither authorise nor logout writes those.
    gtclient_rec *c = gtclient_find_by_ip(&g_gtclient_list, ip, 1);
    if (!c) return false;
    // Each code is an SMS the router pays for: a refused request keeps the
    // code sent last.
    if (!gx_sms_allow(ip, c->mac, gx_uptime())) {
      char shown[INET_ADDRSTRLEN] = "";
      struct in_addr a = {ip};
      inet_ntop(AF_INET, &a, shown, sizeof shown);
      trace("sms code request from %s refused: too many\n", shown);
      wipe(code, sizeof code);
      return false;
    }
    c->mobile = mobile;
    c->code = code;
    c->code_tries = 0;
    // The longest line is 7 + 32 + 9 + 6 + 2 = 56 characters, well inside msg, because
    // gx_valid_mobile caps the number.
    snprintf(msg, sizeof msg, "mobile:%s,content:%s\r\n", mobile, code);
    trace("mobile %s\n", mobile);
  }
  char reply[32];
  gx_m2m_wait_queued();
  int r = gx_unix_send_read(msg, reply, sizeof reply, 2);
  wipe(msg, sizeof msg);
  wipe(code, sizeof code);
  if (r <= 0) return false;
  trace("sms:%s\n", reply);
  // Only the exact reply "ok" counts as sent. The new code has already replaced the old one by
  // then, whatever the answer.
  return strcmp(reply, "ok") == 0;
}

bool client_auth_by_m2m(http_request *req) {
  uint8_t mac[6];
  if (!gx_arp_lookup(req->client_ip, mac)) {
    trace("arp for %X error", static_cast<unsigned>(req->client_ip));
    return false;
  }
  {
    gtclient_guard lock;
    gtclient_rec *c = gtclient_find_by_ip(&g_gtclient_list, req->client_ip, 1);
    // The agent is asked only about clients still in the new state. A refused or logged-out client
    // is turned down at once, and an authorised one passes without a query.
    if (!c || c->state == GX_CLIENT_REFUSED) return false;
    if (c->state == GX_CLIENT_AUTHORISED) return true;
  }
  bool ok = client_status_from_m2m(mac);
  gtclient_lock();
  // The lock was free during the query and the record may have been removed, so it is looked up
  // again instead of keeping the earlier pointer.
  gtclient_rec *c = gtclient_settled(&g_gtclient_list, req->client_ip, 0);
  if (c && ok) {
    authorise(c);
    return ok;
  }
  if (c) c->state = GX_CLIENT_REFUSED;
  gtclient_unlock();
  return ok;
}

std::string gx_client_script(const char *name, in_addr_t ip, const uint8_t mac[6]) {
  char ipt[16], mact[18];
  gx_ip_text(ip, ipt);
  gx_mac_text(mac, mact);
  // The name goes into the script as code, not as a quoted string, so anything but a plain
  // identifier, null included, is replaced by client_info.
  std::string s = gx_valid_js_name(name) ? name : "client_info";
  s += " = {\n'host':";
  js_string(s, g_web_server.portal_host);
  s += ",\n'redir':";
  js_string(s, g_gatrix.redirect_url);
  s += ",\n'ip':";
  js_string(s, ipt);
  s += ",\n'mac':";
  js_string(s, mact);
  s += "\n}\n";
  return s;
}

void client_info_send(int sock, in_addr_t ip, const char *name) {
  char ipt[16];
  gx_ip_text(ip, ipt);
  char path[64], tmp[80];
  snprintf(path, sizeof path, "/var/.%s.js", ipt);
  // The thread id keeps two threads serving the same address from writing the same temporary file.
  snprintf(tmp, sizeof tmp, "%s.%lx", path, static_cast<unsigned long>(pthread_self()));
  {
    gtclient_guard lock;
    // Called for its side effect: a client asking for its details gets a record if it had none.
    gtclient_find_by_ip(&g_gtclient_list, ip, 1);
  }
  uint8_t mac[6];
  if (!gx_arp_lookup(ip, mac)) return;
  std::string body = gx_client_script(name, ip, mac);
  // Written aside and renamed, so a concurrent send never sees it cut.
  int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  bool ok = write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
  close(fd);
  if (!ok || rename(tmp, path) != 0) {
    unlink(tmp);
    return;
  }
  http_send_file(sock, path);
}

void client_logout_by_ip(in_addr_t ip) { logout(ip, nullptr); }

void client_logout_by_mac(in_addr_t ip, const uint8_t mac[6]) { logout(ip, mac); }
