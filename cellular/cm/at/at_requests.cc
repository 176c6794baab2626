// The AT requests of the state machine's table and the decoders of their
// reply lines.
#include "cellular/cm/at/at_requests.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base/ifname.h"
#include "cellular/cm/at/at_channel.h"
#include "cellular/cm/at/at_tok.h"
#include "cellular/common/cm_defs.h"
#include "cellular/common/cm_events.h"
#include "cellular/common/cm_log.h"
#include "cellular/cm/core/cm_run.h"

// Stays 1 until atc_init sees AT+HNETDEVSTATUS=? answered. It decides which command forms connect,
// disconnect, status and address requests use.
int atc_no_netdevstatus = 1;
// The context id of the profile last used, kept for requestQueryDataCall, which is given no
// profile.
uint32_t atc_cid = 1;

namespace {

// Redial of a module that acknowledged a connect: how often and how far
// apart its status is asked.
constexpr int CONNECT_POLLS = 15;

// The index is the pdp_type number used in the profile, so 3 gives "IPV4V6"; 4 and above give
// "UNKNOWN" instead of reading past the table.
const char *pdp_type_name(uint32_t type) {
  static const char *const names[] = {"NULL", "IPV4", "IPV6", "IPV4V6"};
  return type < 4 ? names[type] : "UNKNOWN";
}

// An empty password stays empty, so the log still shows whether one is set.
const char *masked(const char *secret) { return secret && secret[0] ? "****" : ""; }

bool ok(int r, const at_response *resp) { return r == 0 && resp && resp->success; }

const char *first_line(const at_response *resp) { return resp && resp->lines ? resp->lines->text : nullptr; }

// 0 when the command was answered OK, 1 when it was refused, else the
// channel's failure.
int send_ok(const char *cmd) {
  at_response *resp = nullptr;
  int r = at_send_command(cmd, &resp);
  bool done = ok(r, resp);
  at_response_free(resp);
  return r < 0 ? r : done ? 0 : 1;
}

// Text that can sit between double quotes of a command.
bool quotable(const char *s) { return !strpbrk(s, "\"\r\n"); }

// Made for the 64-byte profile fields: at most 63 characters, and null becomes empty text.
void copy_field(char *dest, const char *src) { no_trunc_strncpy(dest, src ? src : "", 63); }

// Dotted decimal, four octets, nothing else.
uint32_t parse_dotted(const char *text) {
  struct in_addr a;
  if (inet_pton(AF_INET, text, &a) != 1) return 0;
  return ntohl(a.s_addr);
}

int requestBaseBandVersion(CM_PROFILE *profile) {
  at_response *resp = nullptr;
  int r = at_send_command_multiline("AT+CGMR", "", &resp);
  int result = -1;
  // A multi-line command may succeed without any line, so the line is checked as well.
  // requestSetupDataCall later compares the start of the stored revision.
  if (ok(r, resp) && first_line(resp)) {
    no_trunc_strncpy(profile->revision, first_line(resp), 63);
    result = 0;
  }
  at_response_free(resp);
  return result;
}

// A channel failure is returned as it is. A refused command gives 0 with SIM_NOT_READY, and a line
// that cannot be decoded gives -1.
int requestGetSIMStatus(SIMStatus *status) {
  at_response *resp = nullptr;
  *status = SIM_NOT_READY;
  int r = at_send_command_singleline("AT+CPIN?", "+CPIN:", &resp);
  int result = 0;
  if (r < 0) {
    result = r;
  } else if (ok(r, resp) && first_line(resp)) {
    if (atc_parse_cpin(first_line(resp), status) != 0) {
      *status = SIM_NOT_READY;
      result = -1;
    }
  }
  at_response_free(resp);
  return result;
}

int requestEnterSimPin(const char *pin) {
  // Digits only, so nothing in the PIN can add to the command. At 16 digits the text is 8 + 16
  // characters and fits the 32-byte buffer.
  if (!pin || !pin[0] || strspn(pin, "0123456789") != strlen(pin) || strlen(pin) > 16) {
    cm_log("%s: the PIN is not sent, it is not a number\n", "requestEnterSimPin");
    return -1;
  }
  char cmd[32];
  snprintf(cmd, sizeof(cmd), "AT+CPIN=%s", pin);
  at_send_command(cmd, nullptr);
  memset(cmd, 0, sizeof(cmd));
  return -1;
}

// The profile's stored context from "+CGDCONT?"; true when it answered OK.
bool read_cgdcont(uint32_t cid, char *apn, uint32_t *type) {
  // True tells only that the module answered. When no line carries cid, apn and type keep what the
  // caller put there.
  at_response *resp = nullptr;
  int r = at_send_command_multiline("AT+CGDCONT?", "+CGDCONT:", &resp);
  bool answered = ok(r, resp);
  if (answered) {
    for (const at_line *l = resp->lines; l; l = l->next)
      if (atc_parse_cgdcont(l->text, cid, type, apn, 64) == 0) break;
  }
  at_response_free(resp);
  return answered;
}

// Fills the cur_ fields with what the module has stored, and sets pdp_type, which
// requestSetProfile compares and sends; it therefore has to run first.
int requestGetProfile(CM_PROFILE *profile) {
  atc_cid = profile->pdp;
  // Both families give 3, IPv6 alone 2, and everything else, including neither, 1.
  if (profile->enable_ipv4 && profile->enable_ipv6)
    profile->pdp_type = 3;
  else if (profile->enable_ipv6)
    profile->pdp_type = 2;
  else
    profile->pdp_type = 1;

  char apn[64] = "", user[64] = "", password[64] = "";
  uint32_t auth = 0, type = 1;
  bool answered = false, from_hicsgp = false;
  char cmd[96];
  // A module that keeps answering without the context after it was
  // defined is asked once more only.
  for (int defined = 0; defined < 2 && !from_hicsgp; defined++) {
    at_response *resp = nullptr;
    snprintf(cmd, sizeof(cmd), "AT+HICSGP=%u", profile->pdp);
    int r = at_send_command_singleline(cmd, "+HICSGP:", &resp);
    // OK without a line means the context does not exist yet. The first pass defines an empty one
    // and asks again; a second such answer matches neither branch and ends the loop.
    if (r == AT_ERROR_NO_LINE && defined == 0) {
      snprintf(cmd, sizeof(cmd), "AT+HICSGP=%u,%u,\"\",\"\",\"\",0", profile->pdp, profile->pdp_type);
      at_response *def = nullptr;
      int d = at_send_command(cmd, &def);
      bool again = ok(d, def);
      at_response_free(def);
      // Skips the free below, which loses nothing: resp is null after AT_ERROR_NO_LINE.
      if (again) continue;
    } else if (ok(r, resp) && atc_parse_hicsgp(first_line(resp), &type, apn, user, password, &auth) == 0) {
      answered = from_hicsgp = true;
    }
    at_response_free(resp);
    break;
  }
  // Falls back to AT+CGDCONT?, which yields the APN and type only, so user, password and
  // authentication are reported as empty and 0.
  if (!from_hicsgp) {
    apn[0] = user[0] = password[0] = '\0';
    auth = 0;
    type = 1;
    answered = read_cgdcont(profile->pdp, apn, &type);
  }
  copy_field(profile->cur_apn, apn);
  copy_field(profile->cur_user, user);
  copy_field(profile->cur_password, password);
  // The password now lives in the profile, so the local copy is wiped.
  memset(password, 0, sizeof(password));
  profile->cur_auth = auth;
  profile->cur_pdp_type = type;
  cm_log("%s[%u] %s/%s/%s/%u/%s\n", "requestGetProfile", profile->pdp, profile->cur_apn, profile->cur_user,
         masked(profile->cur_password), profile->cur_auth, pdp_type_name(profile->cur_pdp_type));
  return answered ? 0 : -1;
}

// Returns 0 when the module already holds these values, 1 once commands have been sent, whatever
// the answer, and -1 when nothing could be sent.
int requestSetProfile(CM_PROFILE *profile) {
  const char *apn = profile->apn ? profile->apn : "";
  const char *user = profile->user ? profile->user : "";
  const char *password = profile->password ? profile->password : "";
  cm_log("%s[%u] %s/%s/%s/%u/%s\n", "requestSetProfile", profile->pdp, apn, user, masked(password), profile->auth,
         pdp_type_name(profile->pdp_type));
  // A double quote would close its field early and a line end would cut the command in two.
  if (!quotable(apn) || !quotable(user) || !quotable(password)) {
    cm_log("%s: a double quote or line end in the APN, user or password\n", "requestSetProfile");
    return -1;
  }
  if (strcmp(apn, profile->cur_apn) == 0 && strcmp(user, profile->cur_user) == 0 &&
      strcmp(password, profile->cur_password) == 0 && profile->pdp_type == profile->cur_pdp_type &&
      profile->auth == profile->cur_auth) {
    cm_log("no need to set skip the rest\n");
    return 0;
  }
  // The 64 bytes cover everything but the three texts: 10 for the name, up to 30 for three
  // numbers, 5 commas, 6 quotes and the zero make 52.
  size_t size = strlen(apn) + strlen(user) + strlen(password) + 64;
  char *cmd = static_cast<char *>(malloc(size));
  if (!cmd) return -1;
  snprintf(cmd, size, "AT+HICSGP=%u,%u,\"%s\",\"%s\",\"%s\",%u", profile->pdp, profile->pdp_type, apn, user, password,
           profile->auth);
  at_response *resp = nullptr;
  int r = at_send_command(cmd, &resp);
  bool done = ok(r, resp);
  at_response_free(resp);
  // The buffer holds the password, so it is cleared over its full size before it is reused or
  // freed.
  memset(cmd, 0, size);
  if (!done) {
    // Used when AT+HICSGP failed or was refused; this form carries the type and APN but no user,
    // password or authentication.
    snprintf(cmd, size, "AT+CGDCONT=%u,\"%s\",\"%s\"", profile->pdp, pdp_type_name(profile->pdp_type), apn);
    at_send_command(cmd, nullptr);
  }
  free(cmd);
  return 1;
}

// Returns -1 only when the operator query fails. An access value without a matching command, or a
// failed registration query, gives 0 with *ps_attached left at 0.
int requestRegistrationState(uint8_t *ps_attached) {
  *ps_attached = 0;
  at_response *resp = nullptr;
  int r = at_send_command_multiline("AT+COPS=3,0;+COPS?;+COPS=3,1;+COPS?;+COPS=3,2;+COPS?", "+COPS:", &resp);
  if (!ok(r, resp)) {
    at_response_free(resp);
    return -1;
  }
  // The chained command asks for the operator in three formats and so yields several lines; the
  // access value is taken from the first.
  int act = first_line(resp) ? atc_parse_cops(first_line(resp)) : -1;
  at_response_free(resp);
  const char *cmd, *prefix;
  // The access value picks the command that reports registration for it, so 7 leads to AT+CEREG?.
  // No access value gives -1 and ends in the default case.
  switch (act) {
    case 7:
    case 13: cmd = "AT+CEREG?", prefix = "+CEREG:"; break;
    case 2:
    case 4:
    case 5:
    case 6: cmd = "AT+CGREG?", prefix = "+CGREG:"; break;
    case 10:
    case 11:
    case 12: cmd = "AT+C5GREG?", prefix = "+C5GREG:"; break;
    default: return 0;
  }
  resp = nullptr;
  r = at_send_command_singleline(cmd, prefix, &resp);
  if (ok(r, resp) && atc_parse_creg(first_line(resp)) == 1) *ps_attached = 1;
  at_response_free(resp);
  return 0;
}

// The activation state of cid from "AT+CGACT?"; 0 when it answered OK.
int query_cgact(uint32_t cid, int *state) {
  *state = 0;
  at_response *resp = nullptr;
  int r = at_send_command_multiline("AT+CGACT?", "+CGACT:", &resp);
  // Negative results are channel failures and 1 is a refusal. A context that is not listed gives 0
  // with *state 0.
  if (r < 0) {
    at_response_free(resp);
    return r;
  }
  int result = ok(r, resp) ? 0 : 1;
  for (const at_line *l = resp ? resp->lines : nullptr; l && result == 0; l = l->next) {
    int s = atc_parse_cgact(l->text, cid);
    if (s >= 0) {
      *state = s;
      break;
    }
  }
  at_response_free(resp);
  return result;
}

// Only channel failures come back as negative values. A refused command ends the set-up with 0 and
// without the event, so the outcome has to be read with requestQueryDataCall.
int requestSetupDataCall(CM_PROFILE *profile, int) {
  atc_cid = profile->pdp;
  // Relies on the revision that requestBaseBandVersion stored; the adapter name is checked before
  // it goes into a command.
  if (strncmp(profile->revision, "KV902M", 6) == 0 || strncmp(profile->revision, "PD317W", 6) == 0) {
    if (ifname_valid(profile->usbnet_adapter)) cm_system({"ifconfig", profile->usbnet_adapter, "up"});
  }
  char cmd[64];
  if (atc_no_netdevstatus) {
    int state = 0;
    int q = query_cgact(profile->pdp, &state);
    if (q != 0) return q < 0 ? q : 0;
    // On this path the context has to be active before the network device is connected; an active
    // one is not activated again.
    if (!state) {
      snprintf(cmd, sizeof(cmd), "AT+CGACT=1,%u", profile->pdp);
      int r = send_ok(cmd);
      if (r != 0) return r < 0 ? r : 0;
    }
    // The two command forms swap the first two arguments: for context 2 this one is
    // "AT+HNETDEVCTL=1,2,1" and the other "AT+HNETDEVCTL=2,1,1".
    snprintf(cmd, sizeof(cmd), "AT+HNETDEVCTL=1,%u,%d", profile->pdp, 1);
  } else {
    snprintf(cmd, sizeof(cmd), "AT+HNETDEVCTL=%u,1,%d", profile->pdp, 1);
  }
  int r = send_ok(cmd);
  if (r != 0) return r < 0 ? r : 0;
  // Without AT+HNETDEVSTATUS there is nothing to poll, so the change is announced at once.
  if (atc_no_netdevstatus) {
    qmidevice_send_event_to_main(CM_EVENT_DATA_CALL_CHANGED);
    return 0;
  }
  snprintf(cmd, sizeof(cmd), "AT+HNETDEVSTATUS=%u", profile->pdp);
  // Fifteen questions with 14 pauses between them give the module about 14 seconds. A refusal
  // means ask again and a negative result ends the set-up; after the last refusal the event is
  // sent all the same.
  for (int i = 0; i < CONNECT_POLLS; i++) {
    at_response *resp = nullptr;
    r = at_send_command_singleline(cmd, "+HNETDEVSTATUS", &resp);
    bool done = ok(r, resp);
    at_response_free(resp);
    if (r < 0) return r;
    if (done) break;
    // The wait is for another question: none after the last one.
    if (i + 1 < CONNECT_POLLS) cm_sleep_seconds(1);
  }
  qmidevice_send_event_to_main(CM_EVENT_DATA_CALL_CHANGED);
  return 0;
}

// Reports through *status and returns 0 in every case; a failed query reads as disconnected.
int requestQueryDataCall(uint8_t *status, int) {
  *status = CM_CALL_DISCONNECTED;
  if (!atc_no_netdevstatus) {
    uint32_t address = 0;
    atc_netdevstatus_ipv4(atc_cid, &address);
    // A non-zero address is the sign of a connected call when the module supports the status
    // command.
    if (address) *status = CM_CALL_CONNECTED;
    return 0;
  }
  at_response *resp = nullptr;
  int r = at_send_command_multiline("AT+HNETDEVCTL?", "+HNETDEVCTL:", &resp);
  int up = 0;
  if (ok(r, resp)) {
    for (const at_line *l = resp->lines; l; l = l->next) {
      int s = atc_parse_hnetdevctl(l->text, atc_cid);
      if (s >= 0) {
        up = s;
        break;
      }
    }
  }
  at_response_free(resp);
  int state = 0;
  // Both must hold on this path: the network device is connected and its context is active. The
  // second question is skipped when the first already says no.
  if (up && query_cgact(atc_cid, &state) == 0 && state) *status = CM_CALL_CONNECTED;
  return 0;
}

int requestDeactivateDefaultPDP(CM_PROFILE *profile, int) {
  char cmd[64];
  // Same swapped argument order as in requestSetupDataCall, with 0 for disconnect: context 2 gives
  // "=0,2,0" here and "=2,0,0" below. The answer is not looked at.
  if (atc_no_netdevstatus)
    snprintf(cmd, sizeof(cmd), "AT+HNETDEVCTL=0,%u,%d", profile->pdp, 0);
  else
    snprintf(cmd, sizeof(cmd), "AT+HNETDEVCTL=%u,0,%d", profile->pdp, 0);
  at_send_command(cmd, nullptr);
  return 0;
}

int requestGetIPAddress(CM_PROFILE *profile, int) {
  uint32_t address = 0;
  if (!atc_no_netdevstatus) {
    atc_netdevstatus_ipv4(profile->pdp, &address);
  } else {
    char cmd[32];
    snprintf(cmd, sizeof(cmd), "AT+CGPADDR=%u", profile->pdp);
    at_response *resp = nullptr;
    int r = at_send_command_singleline(cmd, "+CGPADDR:", &resp);
    if (ok(r, resp)) address = atc_parse_cgpaddr(first_line(resp), profile->pdp);
    at_response_free(resp);
  }
  // Address 0 stands for a failed query, an unreadable reply and a missing address alike; the
  // stored address is then left as it was.
  if (!address) return -1;
  // An unchanged address is neither stored nor logged again.
  if (address == profile->ipv4.Address) return 0;
  profile->ipv4.Address = address;
  cm_log("%s %d.%d.%d.%d\n", "requestGetIPAddress", static_cast<int>(address >> 24),
         static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 8) & 0xFF),
         static_cast<int>(address & 0xFF));
  return 0;
}

int requestGetServingCell(void) {
  at_response *resp = nullptr;
  int r = at_send_command_singleline("at+cops?", "+COPS:", &resp);
  bool answered = ok(r, resp);
  int act = answered ? atc_parse_cops(first_line(resp)) : -1;
  at_response_free(resp);
  if (!answered) return -1;
  // Without an access value no serving cell is asked for, and that counts as success.
  if (act < 0) return 0;

  resp = nullptr;
  r = at_send_command_multiline("at+heng=\"servingcell\"", "+HENG:", &resp);
  if (!ok(r, resp)) {
    at_response_free(resp);
    return -1;
  }
  bool nsa = false;
  for (const at_line *l = resp->lines; l; l = l->next) {
    char tech[16];
    // A line that cannot be decoded is skipped, since the reply may list several; one NR5G-NSA
    // line is enough for the further query below.
    if (atc_parse_heng(l->text, tech, sizeof(tech)) == 0 && strcmp(tech, "NR5G-NSA") == 0) nsa = true;
  }
  at_response_free(resp);
  if (nsa) {
    resp = nullptr;
    r = at_send_command_multiline("at+hendc", "+HENDC:", &resp);
    int v[4];
    if (ok(r, resp) && first_line(resp)) at_tok_scanf(first_line(resp), "%d%d%d%d", &v[0], &v[1], &v[2], &v[3]);
    at_response_free(resp);
  }
  return 0;
}

int requestGetICCID(void) {
  at_response *resp = nullptr;
  int r = at_send_command_singleline("AT+HCCID", "+HCCID:", &resp);
  int result = -1;
  char *value = nullptr;
  if (ok(r, resp) && at_tok_scanf(first_line(resp), "%s", &value) == 1 && value && value[0]) {
    cm_log("%s %s\n", "requestGetICCID", value);
    result = 0;
  }
  at_response_free(resp);
  return result;
}

int requestGetIMSI(void) {
  at_response *resp = nullptr;
  // This reply carries no prefix, so the channel recognises it by its leading digit.
  int r = at_send_command_numeric("AT+CIMI", &resp);
  int result = -1;
  if (ok(r, resp) && first_line(resp)) {
    cm_log("%s %s\n", "requestGetIMSI", first_line(resp));
    result = 0;
  }
  at_response_free(resp);
  return result;
}

}  // namespace

// C++ wants the designators in the order in which request_ops declares its members, so a new
// request has to go in at its declared place.
const request_ops atc_request_ops = {
    .requestBaseBandVersion = requestBaseBandVersion,
    .requestGetSIMStatus = requestGetSIMStatus,
    .requestEnterSimPin = requestEnterSimPin,
    .requestSetProfile = requestSetProfile,
    .requestGetProfile = requestGetProfile,
    .requestRegistrationState = requestRegistrationState,
    .requestSetupDataCall = requestSetupDataCall,
    .requestQueryDataCall = requestQueryDataCall,
    .requestDeactivateDefaultPDP = requestDeactivateDefaultPDP,
    .requestGetIPAddress = requestGetIPAddress,
    .requestGetServingCell = requestGetServingCell,
    .requestGetICCID = requestGetICCID,
    .requestGetIMSI = requestGetIMSI,
};

// Always returns 0; callers tell success by a non-zero *address.
int atc_netdevstatus_ipv4(uint32_t cid, uint32_t *address) {
  *address = 0;
  char cmd[32];
  snprintf(cmd, sizeof(cmd), "AT+HNETDEVSTATUS=%u", cid);
  at_response *resp = nullptr;
  int r = at_send_command_singleline(cmd, "+HNETDEVSTATUS", &resp);
  if (ok(r, resp)) *address = atc_parse_netdevstatus(first_line(resp));
  at_response_free(resp);
  return 0;
}

// Accepts a dotted address or exactly eight hex digits and gives host byte order; anything else is
// 0.
uint32_t atc_parse_netdevstatus(const char *line) {
  char *field = nullptr;
  if (!line || at_tok_scanf(line, "%s", &field) != 1 || !field) return 0;
  while (*field == ' ') field++;
  if (strchr(field, '.')) return parse_dotted(field);
  if (strlen(field) != 8 || strspn(field, "0123456789abcdefABCDEF") != 8) return 0;
  uint32_t v = static_cast<uint32_t>(strtoul(field, nullptr, 16));
  // The hex form has its bytes reversed: "0100000A" reads as 0x0100000A and becomes 0x0A000001,
  // which is 10.0.0.1.
  return ((v & 0xFF) << 24) | ((v & 0xFF00) << 8) | ((v >> 8) & 0xFF00) | (v >> 24);
}

int atc_parse_creg(const char *line) {
  if (!line) return 0;
  // The separator count selects the layout, because the same prefix comes with different numbers
  // of fields. "+CEREG: 2,1" has one comma, so n is 2 and stat 1.
  int commas = at_tok_count(line);
  int n = 0, stat = 0, act = 0;
  unsigned ustat = 0, lac = 0, ci = 0;
  switch (commas) {
    case 0:
      if (at_tok_scanf(line, "%d", &stat) != 1) return 0;
      break;
    case 1:
      if (at_tok_scanf(line, "%d%d", &n, &stat) != 2) return 0;
      break;
    case 2:
      if (at_tok_scanf(line, "%d%x%x", &n, &ustat, &lac) != 3) return 0;
      stat = static_cast<int>(ustat);
      break;
    case 3:
      if (at_tok_scanf(line, "%d%d%x%x", &n, &stat, &lac, &ci) != 4) return 0;
      break;
    case 4:
    case 5:
    case 6:
    case 7:
      // Further fields are allowed but not read.
      if (at_tok_scanf(line, "%d%d%x%x%d", &n, &stat, &lac, &ci, &act) != 5) return 0;
      break;
    default: return 0;
  }
  // In the 3GPP registration results 1 is registered at home and 5 registered while roaming; both
  // count as attached.
  return stat == 1 || stat == 5 ? 1 : 0;
}

int atc_parse_cops(const char *line) {
  int mode = 0, format = 0, act = -1;
  char *oper = nullptr;
  // All four fields are needed: +COPS: 0,0,"X",7 gives 7, while a bare "+COPS: 0", as sent without
  // an operator, gives -1.
  if (!line || at_tok_scanf(line, "%d%d%s%d", &mode, &format, &oper, &act) < 4) return -1;
  return act;
}

// On -1 *status is not written, so the caller has to set it. A text other than the four known ones
// counts as SIM_ABSENT.
int atc_parse_cpin(const char *line, SIMStatus *status) {
  char *value = nullptr;
  if (!line || at_tok_scanf(line, "%s", &value) != 1 || !value) return -1;
  while (*value == ' ') value++;
  if (strcmp(value, "SIM PIN") == 0)
    *status = SIM_PIN;
  else if (strcmp(value, "SIM PUK") == 0)
    *status = SIM_PUK;
  else if (strcmp(value, "PH-NET PIN") == 0)
    *status = SIM_NETWORK_PERSONALIZATION;
  else if (strcmp(value, "READY") == 0)
    *status = SIM_READY;
  else
    *status = SIM_ABSENT;
  return 0;
}

int atc_parse_cgdcont(const char *line, uint32_t cid, uint32_t *pdp_type, char *apn, size_t apn_size) {
  int id = -1;
  char *type = nullptr, *name = nullptr;
  // The sign is tested before the cast, because -1 would turn into 4294967295 and could match a
  // cid of that value. The APN may be missing; id and type may not.
  if (!line || at_tok_scanf(line, "%d%s%s", &id, &type, &name) < 2 || id < 0 || static_cast<uint32_t>(id) != cid)
    return -1;
  // A field given as a lone "-" converts into nothing.
  if (!type) type = const_cast<char *>("");
  // An unknown type text is treated as IPv4.
  if (strcasecmp(type, "IPV4V6") == 0)
    *pdp_type = 3;
  else if (strcasecmp(type, "IPV6") == 0)
    *pdp_type = 2;
  else
    *pdp_type = 1;
  if (apn_size) no_trunc_strncpy(apn, name ? name : "", apn_size - 1);
  return 0;
}

int atc_parse_hicsgp(const char *line, uint32_t *pdp_type, char *apn, char *user, char *password, uint32_t *auth) {
  int type = 1, a = 0;
  char *fields[3] = {nullptr, nullptr, nullptr};
  if (!line) return -1;
  int n = at_tok_scanf(line, "%d%s%s%s%d", &type, &fields[0], &fields[1], &fields[2], &a);
  // One converted field is enough. n tells how many were read, and the ones after that are stored
  // as empty text or 0 rather than left over from earlier.
  if (n < 1) return -1;
  *pdp_type = type >= 0 ? static_cast<uint32_t>(type) : 1;
  copy_field(apn, n > 1 ? fields[0] : "");
  copy_field(user, n > 2 ? fields[1] : "");
  copy_field(password, n > 3 ? fields[2] : "");
  *auth = n > 4 && a >= 0 ? static_cast<uint32_t>(a) : 0;
  // Has to stay behind copy_field, as it wipes the text the password was copied from.
  if (fields[2]) memset(fields[2], 0, strlen(fields[2]));
  return 0;
}

// -1 means the line is unreadable or for another context, which tells callers to try the next
// line.
int atc_parse_cgact(const char *line, uint32_t cid) {
  int id = -1, state = 0;
  if (!line || at_tok_scanf(line, "%d%d", &id, &state) != 2 || id < 0 || static_cast<uint32_t>(id) != cid) return -1;
  return state;
}

// For cid 2, "+HNETDEVCTL: 1,2,1,1" gives 1. With op or state at 0 the result is 0, and a line for
// another context gives -1.
int atc_parse_hnetdevctl(const char *line, uint32_t cid) {
  int op = 0, id = -1, urc = 0, state = 0;
  if (!line || at_tok_scanf(line, "%d%d%d%d", &op, &id, &urc, &state) != 4 || id < 0 ||
      static_cast<uint32_t>(id) != cid)
    return -1;
  return op == 1 && state != 0 ? 1 : 0;
}

uint32_t atc_parse_cgpaddr(const char *line, uint32_t cid) {
  int id = -1;
  char *address = nullptr, *second = nullptr;
  // A second address may follow and is accepted, but only the first is used; when that is not
  // dotted IPv4 the result is 0.
  if (!line || at_tok_scanf(line, "%d%s%s", &id, &address, &second) < 2 || !address || id < 0 ||
      static_cast<uint32_t>(id) != cid)
    return 0;
  while (*address == ' ') address++;
  return parse_dotted(address);
}

int atc_parse_heng(const char *line, char *tech, size_t size) {
  char *kind = nullptr, *state = nullptr, *third = nullptr;
  if (!line || at_tok_scanf(line, "%s%s%s", &kind, &state, &third) < 2 || !kind || !state) return -1;
  if (strcmp(kind, "servingcell") != 0 || strcmp(state, "SEARCH") == 0 || strcmp(state, "LIMSRV") == 0) return -1;
  const char *t = state;
  // These two states come before the technology, as in "servingcell","NOCONN","LTE", so it is read
  // from the third field. Otherwise the second field itself has to name it.
  if (strcmp(state, "NOCONN") == 0 || strcmp(state, "CONNECT") == 0) {
    if (!third) return -1;
    t = third;
  }
  if (strcmp(t, "NR5G-SA") != 0 && strcmp(t, "NR5G-NSA") != 0 && strcmp(t, "LTE") != 0) return -1;
  if (size) no_trunc_strncpy(tech, t, size - 1);
  return 0;
}
