/*
 * Turns requests for SIM state, registration, data call and addresses into MBIM commands and their
 * replies into results. A request composes a command, hands it to mbim_exchange, and takes single
 * words from the reply's information buffer. SIM, registration, packet and activation words go
 * into mbim_status, and the caller's answer is worked out from there, so a reply that cannot be
 * read leaves the last recorded state to decide. Connect settings collect in mbim_connect_params
 * and are serialised by mbim_connect_info; address replies are checked as a whole by
 * mbim_apply_ip_config before the profile changes.
 */
#include "cellular/cm/mbim/mbim_requests.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "cellular/common/cm_log.h"
#include "cellular/cm/mbim/mbim_msg.h"
#include "cellular/cm/mbim/mbim_transport.h"

// Starts with null strings and zero numbers; mbim_connect_info sends a null string as a zero
// offset and zero size.
mbim_connect_params_t mbim_connect_params = {nullptr, nullptr, nullptr, 0, 0};

namespace {

// In milliseconds: 30 seconds for queries and the attach.
constexpr unsigned COMMAND_TIMEOUT_MS = 30000;
// Five minutes, used for both connecting and disconnecting.
constexpr unsigned CONNECT_TIMEOUT_MS = 300000;
// Size of the part before the strings: the 16-byte context type at byte 44 ends at 60, where the
// first string begins.
constexpr uint32_t CONNECT_FIXED = 60;

// A non-empty information buffer of the reply, or false.
bool reply_info(const uint8_t *reply, const uint8_t **info, uint32_t *len) {
  // A null reply is turned down here, so callers need no test of their own; info and len may be
  // used only after a true result.
  return reply && mbim_info_buffer(reply, info, len) && *len;
}

// The 60-byte query buffer of CONNECT and IP_CONFIGURATION.
uint8_t *session_query(uint32_t cid) {
  // The zero fill matters: only the session id in the first word is set, and the remaining 56
  // bytes go out as zeros.
  uint8_t buf[CONNECT_FIXED] = {};
  mbim_put32(buf, mbim_session_id);
  return mbim_compose_command(cid, MBIM_QUERY, buf, sizeof(buf));
}

// Reports success without any exchange; the firmware text is fetched in mbim_open_device instead.
int requestBaseBandVersion(CM_PROFILE *) { return 0; }

// The answer is preset to SIM_ABSENT, so a failed exchange returns its error with that value in
// place. The status is mapped from mbim_status rather than directly from the reply.
int mbim_subscriber_status_query(SIMStatus *status) {
  static const char op[] = "mbim_subscriber_status_query";
  *status = SIM_ABSENT;
  cm_log("%s()\n", op);
  uint8_t *reply = nullptr;
  int r = mbim_exchange(op, __LINE__, mbim_compose_command(MBIM_CID_SUBSCRIBER_READY_STATUS, MBIM_QUERY, nullptr, 0),
                        &reply, COMMAND_TIMEOUT_MS);
  if (r) return r;
  const uint8_t *info;
  uint32_t len, ready;
  // The ready state is the first word. The strings are described at bytes 4 and 12 and are only
  // logged, so a missing one does not affect the result.
  if (reply_info(reply, &info, &len) && mbim_info_word(info, len, 0, &ready)) {
    char text[32];
    if (mbim_info_string(info, len, 4, text, sizeof(text))) cm_log("SubscriberId: %s\n", text);
    if (mbim_info_string(info, len, 12, text, sizeof(text))) cm_log("SimIccId:     %s\n", text);
    mbim_status.ReadyState.current = ready;
    mbim_log_state_changes();
  }
  free(reply);
  // Reached also when the reply held no usable word; the switch then maps the state recorded
  // earlier. States not listed count as SIM_ABSENT.
  switch (mbim_status.ReadyState.current.load()) {
    case 0: *status = SIM_NOT_READY; break;
    case 1: *status = SIM_READY; break;
    case 3: *status = static_cast<SIMStatus>(6); break;
    case 6: *status = SIM_PIN; break;
    default: *status = SIM_ABSENT; break;
  }
  return 0;
}

// Takes the second word of a non-empty reply as the packet-service state.
void take_packet_state(const uint8_t *reply) {
  // A short or empty reply leaves the recorded state as it was.
  const uint8_t *info;
  uint32_t len, state;
  if (reply_info(reply, &info, &len) && mbim_info_word(info, len, 4, &state)) {
    mbim_status.PacketServiceState.current = state;
    mbim_log_state_changes();
  }
}

// Works in up to three exchanges: registration, then packet service, then an attach if the modem
// is registered but not attached. The later steps depend on the state the earlier ones put into
// mbim_status.
int requestRegistrationState(uint8_t *attached) {
  *attached = 0;
  cm_log("%s()\n", "mbim_register_state_query");
  uint8_t *reply = nullptr;
  int r =
      mbim_exchange("mbim_register_state_query", __LINE__,
                    mbim_compose_command(MBIM_CID_REGISTER_STATE, MBIM_QUERY, nullptr, 0), &reply, COMMAND_TIMEOUT_MS);
  if (r) return r;
  const uint8_t *info;
  uint32_t len, w;
  if (reply_info(reply, &info, &len) && mbim_info_word(info, len, 4, &w)) {
    mbim_status.RegisterState.current = w;
    mbim_log_state_changes();
  }
  free(reply);
  // Read back from mbim_status, so a reply without a second word falls back on the previous
  // registration state.
  uint32_t reg = mbim_status.RegisterState.current;
  // Only states 3 and 4 go on to the packet service. With state 2, for example, the function
  // succeeds with *attached at 0 and sends nothing more.
  if (reg != 3 && reg != 4) return 0;

  *attached = 1;
  cm_log("%s()\n", "mbim_packet_service_query");
  // The previous reply has been freed, so the pointer is cleared before reuse: mbim_exchange
  // leaves it untouched when the request could not be composed.
  reply = nullptr;
  r = mbim_exchange("mbim_packet_service_query", __LINE__,
                    mbim_compose_command(MBIM_CID_PACKET_SERVICE, MBIM_QUERY, nullptr, 0), &reply, COMMAND_TIMEOUT_MS);
  if (r) return r;
  take_packet_state(reply);
  // The data class is logged for a 32-byte buffer and has no influence on the result.
  if (reply_info(reply, &info, &len) && len == 32 && mbim_info_word(info, len, 8, &w))
    cm_log("CurrentDataClass = %s\n", mbim_data_class_name(w));
  free(reply);
  // State 2 ends here with *attached at 1. In any other state the flag is taken back and an attach
  // is sent; even if its reply already reports state 2, the caller learns of it from the next
  // registration query.
  if (mbim_status.PacketServiceState.current == 2) return 0;

  *attached = 0;
  cm_log("%s()\n", "mbim_packet_service_set");
  uint8_t attach[4] = {0, 0, 0, 0};
  reply = nullptr;
  // A refused attach is repeated by the next registration query.
  if (mbim_exchange("mbim_packet_service_set", __LINE__,
                    mbim_compose_command(MBIM_CID_PACKET_SERVICE, MBIM_SET, attach, sizeof(attach)), &reply,
                    COMMAND_TIMEOUT_MS) == 0) {
    take_packet_state(reply);
    free(reply);
  }
  return 0;
}

// Connects with onoff 1 and disconnects with 0. A return of 0 tells that the exchange succeeded,
// not that the call is up: the state the modem reports goes into ActivationState, and
// mbim_query_connect gives the caller's view of it.
int mbim_set_connect(int onoff, uint32_t session_id) {
  static const char op[] = "mbim_set_connect";
  cm_log("%s(onoff=%d, sessionID=%d)\n", op, onoff, static_cast<int>(session_id));
  uint32_t len = 0;
  uint8_t *info = mbim_connect_info(static_cast<uint32_t>(onoff), session_id, &len);
  // A null info must not reach mbim_compose_command, so running out of memory in either step ends
  // in the same null request below.
  uint8_t *req = info ? mbim_compose_command(MBIM_CID_CONNECT, MBIM_SET, info, len) : nullptr;
  free(info);
  if (!req) {
    cm_log("not enough memory\n\n");
    return ENOMEM;
  }
  uint8_t *reply = nullptr;
  int r = mbim_exchange(op, __LINE__, req, &reply, CONNECT_TIMEOUT_MS);
  if (r) return r;
  const uint8_t *ri;
  uint32_t rl, state;
  // The activation state is the second word of the reply, after the session id.
  if (reply_info(reply, &ri, &rl) && mbim_info_word(ri, rl, 4, &state)) {
    mbim_status.ActivationState.current = state;
    mbim_log_state_changes();
  }
  free(reply);
  return 0;
}

// Copies the profile fields that are set over the kept parameters, then connects. The strings are
// kept as pointers, so they must stay valid for as long as a later connect or disconnect may
// serialise them.
int requestSetupDataCall(CM_PROFILE *profile, int) {
  mbim_connect_params_t &c = mbim_connect_params;
  if (profile->apn) c.apn = profile->apn;
  if (profile->user) c.user = profile->user;
  if (profile->password) c.password = profile->password;
  if (profile->auth) c.AuthProtocol = profile->auth;
  // Both families give 4, IPv4 alone 1 and IPv6 alone 2. With neither enabled the earlier IPType
  // stays in force.
  if (profile->enable_ipv4 && profile->enable_ipv6)
    c.IPType = 4;
  else if (profile->enable_ipv4)
    c.IPType = 1;
  else if (profile->enable_ipv6)
    c.IPType = 2;
  return mbim_set_connect(1, mbim_session_id);
}

// Uses the same builder as the connect, so the kept APN, user and password are part of this
// command too.
int requestDeactivateDefaultPDP(CM_PROFILE *, int) { return mbim_set_connect(0, mbim_session_id); }

// Asks the modem for the session's state and maps it: 0 becomes CM_CALL_UNKNOWN, 1
// CM_CALL_CONNECTED, anything else CM_CALL_DISCONNECTED. A failed exchange returns its error with
// *status at CM_CALL_DISCONNECTED.
int mbim_query_connect(uint8_t *status, int) {
  static const char op[] = "mbim_query_connect";
  *status = CM_CALL_DISCONNECTED;
  // Keeps repeated queries of an active call out of the log unless verbose.
  if (mbim_status.ActivationState.current != 1 || mbim_verbose)
    cm_log("%s(sessionID=%d)\n", op, static_cast<int>(mbim_session_id));
  uint8_t *reply = nullptr;
  int r = mbim_exchange(op, __LINE__, session_query(MBIM_CID_CONNECT), &reply, COMMAND_TIMEOUT_MS);
  if (r) return r;
  const uint8_t *info;
  uint32_t len, state;
  if (reply_info(reply, &info, &len) && mbim_info_word(info, len, 4, &state)) {
    mbim_status.ActivationState.current = state;
    mbim_log_state_changes();
  }
  free(reply);
  uint32_t a = mbim_status.ActivationState.current;
  *status = a == 0 ? CM_CALL_UNKNOWN : a == 1 ? CM_CALL_CONNECTED : CM_CALL_DISCONNECTED;
  return 0;
}

// An empty reply gives 0 and leaves the profile's addresses as they were, so success alone does
// not prove that an address has arrived.
int mbim_ip_config(CM_PROFILE *profile, int) {
  static const char op[] = "mbim_ip_config";
  if (profile->ipv4.Address == 0 || mbim_verbose) cm_log("%s(sessionID=%d)\n", op, static_cast<int>(mbim_session_id));
  uint8_t *reply = nullptr;
  int r = mbim_exchange(op, __LINE__, session_query(MBIM_CID_IP_CONFIGURATION), &reply, COMMAND_TIMEOUT_MS);
  if (r) return r;
  const uint8_t *info;
  uint32_t len;
  if (reply_info(reply, &info, &len)) r = mbim_apply_ip_config(profile, info, len, mbim_verbose);
  free(reply);
  return r;
}

// An element of count entries of size bytes at the offset read from at.
bool element(const uint8_t *info, uint32_t len, uint32_t at, uint32_t size, const uint8_t **out) {
  uint32_t off;
  // Here size is the full number of bytes wanted, with any count already multiplied in. Testing
  // off first keeps len - off from wrapping: with len 100 and off 96, 4 bytes remain and a size of
  // 8 is refused.
  if (!mbim_info_word(info, len, at, &off) || off > len || size > len - off) return false;
  *out = info + off;
  return true;
}

// Puts the first byte on top whatever the host's byte order: 10, 0, 0, 5 becomes 0x0A000005. It
// reads single bytes, so p needs no alignment.
uint32_t be32(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

const char hex6[] = "%s %s = %02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x\n";

// a must point at 16 bytes; they are printed as eight groups without zero compression.
void log6(const char *what, const uint8_t *a) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  cm_log(hex6, "<", what, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14],
         a[15]);
#pragma GCC diagnostic pop
}

// Expects the first octet in the top byte, as be32 leaves it, so 0x0A000005 prints as 10.0.0.5.
void log4(const char *what, uint32_t a) {
  cm_log("< %s = %u.%u.%u.%u\n", what, a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

}  // namespace

// Lays out a fixed part followed by the strings in UTF-16, each padded to four bytes. The first
// loop measures and the second writes; both must use the same rounding, or the writes would
// overrun the allocation.
uint8_t *mbim_connect_info(uint32_t activate, uint32_t session_id, uint32_t *length) {
  const char *texts[3] = {mbim_connect_params.apn, mbim_connect_params.user, mbim_connect_params.password};
  size_t chars[3], total = CONNECT_FIXED;
  for (int i = 0; i < 3; i++) {
    // Limits each string to 256 characters; the rest of a longer one is dropped.
    chars[i] = texts[i] ? strnlen(texts[i], 256) : 0;
    // Rounds the byte size up to a multiple of 4: 3 characters take 6 bytes and occupy 8.
    total += (2 * chars[i] + 3) & ~static_cast<size_t>(3);
  }
  uint8_t *b = static_cast<uint8_t *>(calloc(1, total));
  if (!b) return nullptr;
  mbim_put32(b, session_id);
  mbim_put32(b + 4, activate);
  uint32_t at = CONNECT_FIXED;
  for (int i = 0; i < 3; i++) {
    // An absent or empty string keeps the zero offset and size that calloc gave it.
    if (!chars[i]) continue;
    // Offset and size pairs stand at bytes 8, 16 and 24. With an 8-character APN the first pair is
    // 60 and 16, and the user name starts at 76. The size excludes the padding.
    mbim_put32(b + 8 + 8 * i, at);
    mbim_put32(b + 12 + 8 * i, static_cast<uint32_t>(2 * chars[i]));
    mbim_put_utf16(b + at, texts[i], chars[i]);
    at += static_cast<uint32_t>((2 * chars[i] + 3) & ~static_cast<size_t>(3));
  }
  mbim_put32(b + 32, 0);
  mbim_put32(b + 36, mbim_connect_params.AuthProtocol);
  mbim_put32(b + 40, mbim_connect_params.IPType);
  memcpy(b + 44, MBIM_CONTEXT_TYPE_INTERNET, 16);
  *length = at;
  return b;
}

uint32_t mbim_prefix_mask(uint32_t prefix) {
  // Handled apart because shifting a 32-bit value by 32 is undefined.
  if (prefix == 0) return 0;
  if (prefix >= 32) return 0xFFFFFFFFU;
  // For prefix 24, 1 << 8 less 1 is 0xFF, and its complement is 0xFFFFFF00.
  return ~((1U << (32 - prefix)) - 1);
}

int mbim_apply_ip_config(CM_PROFILE *profile, const uint8_t *info, uint32_t len, int verbose) {
  uint32_t w[15];
  // Requires the 15 fixed words, 60 bytes, before any of them is used; a shorter buffer is
  // refused.
  for (uint32_t i = 0; i < 15; i++)
    if (!mbim_info_word(info, len, 4 * i, &w[i])) return -EINVAL;
  const uint32_t avail4 = w[1], avail6 = w[2], dns4_count = w[9], dns6_count = w[11], mtu4 = w[13], mtu6 = w[14];

  // Everything is read and checked first; only a whole configuration is stored.
  CM_IPV4_INFO v4 = profile->ipv4;
  CM_IPV6_INFO v6 = profile->ipv6;
  uint32_t prefix4 = 0, prefix6 = 0;
  const uint8_t *e;
  uint32_t mtu = 1500;
  // Bit 1 of the availability word covers the address, 2 the gateway, 4 the DNS servers and 8 the
  // MTU. Without bit 1 the other IPv4 bits are ignored.
  if (avail4 & 1) {
    if (!element(info, len, 16, 8, &e)) return -EINVAL;
    prefix4 = mbim_get32(e);
    // The limit also keeps the later shift in mbim_prefix_mask within range.
    if (prefix4 > 32) return -EINVAL;
    v4.Address = be32(e + 4);
    v4.SubnetMask = mbim_prefix_mask(prefix4);
    if (avail4 & 2) {
      if (!element(info, len, 28, 4, &e)) return -EINVAL;
      v4.Gateway = be32(e);
    }
    if (avail4 & 4) {
      if (!element(info, len, 40, dns4_count >= 2 ? 8 : 4, &e)) return -EINVAL;
      v4.DnsPrimary = be32(e);
      if (dns4_count == 2) v4.DnsSecondary = be32(e + 4);
    }
    if (avail4 & 8) mtu = mtu4;
    v4.Mtu = mtu;
  }
  if (avail6 & 1) {
    if (!element(info, len, 24, 20, &e)) return -EINVAL;
    prefix6 = mbim_get32(e);
    if (prefix6 > 128) return -EINVAL;
    memcpy(v6.Address, e + 4, 16);
    if (avail6 & 2) {
      if (!element(info, len, 32, 16, &e)) return -EINVAL;
      memcpy(v6.Gateway, e, 16);
    }
    if (avail6 & 4) {
      if (!element(info, len, 48, dns6_count >= 2 ? 32 : 16, &e)) return -EINVAL;
      memcpy(v6.DnsPrimary, e, 16);
      if (dns6_count == 2) memcpy(v6.DnsSecondary, e + 16, 16);
    }
    v6.PrefixLength = v6.GatewayPrefixLength = static_cast<uint8_t>(prefix6);
    // Without its own MTU, IPv6 takes the IPv4 one if that was offered, else 1500.
    v6.Mtu = (avail6 & 8) ? mtu6 : mtu;
  }

  // Must run before the store below, since it compares the new address with the one still in the
  // profile. The IPv6 lines are inside this condition as well.
  if ((avail4 & 1) && (v4.Address != profile->ipv4.Address || verbose)) {
    const char *d = "<";
    cm_log("%s SessionId = %u\n", d, w[0]);
    cm_log("%s IPv4ConfigurationAvailable = 0x%x\n", d, avail4);
    cm_log("%s IPv6ConfigurationAvailable = 0x%x\n", d, avail6);
    cm_log("%s IPv4AddressCount = 0x%x\n", d, w[3]);
    cm_log("%s IPv4AddressOffset = 0x%x\n", d, w[4]);
    cm_log("%s IPv6AddressCount = 0x%x\n", d, w[5]);
    cm_log("%s IPv6AddressOffset = 0x%x\n", d, w[6]);
    cm_log("%s IPv4 = %u.%u.%u.%u/%u\n", d, v4.Address >> 24, (v4.Address >> 16) & 0xFF, (v4.Address >> 8) & 0xFF,
           v4.Address & 0xFF, prefix4);
    if (avail4 & 2) log4("gw", v4.Gateway);
    if (avail4 & 4) log4("dns1", v4.DnsPrimary);
    if ((avail4 & 4) && dns4_count == 2) log4("dns2", v4.DnsSecondary);
    if (mtu4) cm_log("%s ipv4 mtu = %u\n", d, mtu4);
    if (avail6 & 1) {
      const uint8_t *a = v6.Address;
      cm_log("%s IPv6 = %02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x/%d\n", d, a[0], a[1],
             a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15],
             static_cast<int>(prefix6));
      if (avail6 & 2) log6("gw", v6.Gateway);
      if (avail6 & 4) log6("dns1", v6.DnsPrimary);
      if ((avail6 & 4) && dns6_count == 2) log6("dns2", v6.DnsSecondary);
      if (mtu6) cm_log("%s ipv6 mtu = %u\n", d, mtu6);
    }
  }
  profile->ipv4 = v4;
  profile->ipv6 = v6;
  return 0;
}

// The handlers have internal linkage, so this table is how the state machine reaches them. C++
// requires the designators to follow the order in which request_ops declares its members.
const request_ops mbim_request_ops = {
    .requestBaseBandVersion = requestBaseBandVersion,
    .requestGetSIMStatus = mbim_subscriber_status_query,
    .requestRegistrationState = requestRegistrationState,
    .requestSetupDataCall = requestSetupDataCall,
    .requestQueryDataCall = mbim_query_connect,
    .requestDeactivateDefaultPDP = requestDeactivateDefaultPDP,
    .requestGetIPAddress = mbim_ip_config,
};
