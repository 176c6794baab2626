// Every decoder of AT reply lines and the tokenizer under them, over any
// line: they read only within the line and give only values in range; the
// log form of a line hides the password the decoder finds in it.
//
// Input: the line (cut at the first zero byte).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cellular/cm/at/at_channel.h"
#include "cellular/cm/at/at_requests.h"
#include "cellular/cm/at/at_tok.h"

namespace {

size_t occurrences(const char *text, const char *what) {
  size_t n = 0;
  for (const char *p = strstr(text, what); p; p = strstr(p + 1, what)) n++;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string line(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
  const char *l = line.c_str();

  atc_parse_netdevstatus(l);
  int reg = atc_parse_creg(l);
  if (reg != 0 && reg != 1) abort();
  atc_parse_cops(l);
  SIMStatus status;
  atc_parse_cpin(l, &status);
  uint32_t type = 0, auth = 0;
  char apn[64], user[64], password[64];
  if (atc_parse_cgdcont(l, 1, &type, apn, sizeof(apn)) == 0 && (type < 1 || type > 3 || strlen(apn) > 63)) abort();
  if (atc_parse_hicsgp(l, &type, apn, user, password, &auth) == 0 &&
      (strlen(apn) > 63 || strlen(user) > 63 || strlen(password) > 63))
    abort();
  atc_parse_cgact(l, 1);
  int call = atc_parse_hnetdevctl(l, 1);
  if (call < -1 || call > 1) abort();
  atc_parse_cgpaddr(l, 1);
  char tech[16];
  if (atc_parse_heng(l, tech, sizeof(tech)) == 0 && strlen(tech) > 15) abort();

  int d[5];
  unsigned x[2];
  char *s[3];
  uint8_t b;
  at_tok_scanf(l, "%d%d%x%x%d", &d[0], &d[1], &x[0], &x[1], &d[2]);
  at_tok_scanf(l, "%s%s%s%b%d", &s[0], &s[1], &s[2], &b, &d[3]);
  at_tok_scanf(l, "%d,%d,%s", nullptr, nullptr, nullptr);
  at_tok_count(l);

  std::vector<char> masked(line.size() + 8);
  at_mask_secrets(l, masked.data(), masked.size());
  // The log form of a read-back no longer holds the password its decoder
  // reads: read again, it gives only the mask, and the password (unless it
  // could be part of the mask) occurs fewer times than in the line.
  char again[64];
  if (strncmp(l, "+HICSGP:", 8) == 0 && atc_parse_hicsgp(l, &type, apn, user, password, &auth) == 0 && password[0]) {
    if (atc_parse_hicsgp(masked.data(), &type, apn, user, again, &auth) == 0 &&
        strspn(again, "* \t\n\v\f\r") != strlen(again))
      abort();
    if (!strchr(password, '*') && occurrences(masked.data(), password) >= occurrences(l, password)) abort();
  }

  std::string copy = line;
  char *cursor = &copy[0];
  if (at_tok_start(&cursor) == 0) {
    for (int i = 0; i < 8 && cursor; i++) {
      int v;
      char *t;
      switch (i % 4) {
        case 0: at_tok_nextint(&cursor, &v); break;
        case 1: at_tok_nexthex(&cursor, &x[0]); break;
        case 2: at_tok_nextflag(&cursor, &b); break;
        default: at_tok_nextstr(&cursor, &t); break;
      }
    }
  }
  return 0;
}
