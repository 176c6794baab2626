/*
 * Fills the dial texts with defaults, lets one profile section override them, and passes them to
 * the dial function supplied by the caller.
 */
#include "ndis/dial_values.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include "ndis/profile.h"

namespace {

struct dial_key {
  const char *key;
  char *field;
  size_t size;
};

}  // namespace

// Clamps before narrowing: where long has 64 bits, "3000000000" gives INT_MAX rather than a
// wrapped number. Trailing text is ignored, so "12ab" gives 12.
int dial_auth_number(const char *text) {
  long v = strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool dial_with_profile(ndis_handle *h, const char *path, const char *section, size_t field_size, dial_function dial,
                       int *result) {
  dial_values v;
  snprintf(v.apn, sizeof v.apn, "%s", "UNINET");
  v.usrname[0] = '\0';
  v.pwd[0] = '\0';
  snprintf(v.auth, sizeof v.auth, "%s", "0");
  if (field_size > NDIS_TEXT_FIELD) field_size = NDIS_TEXT_FIELD;

  // A profile that cannot be opened is no error: the defaults stand and dialling goes on.
  FILE *probe = fopen(path, "r");
  if (probe != nullptr) {
    fclose(probe);
    const dial_key keys[] = {
        {"apn", v.apn, field_size},
        {"usrname", v.usrname, field_size},
        {"pwd", v.pwd, field_size},
        {"auth", v.auth, sizeof v.auth},
    };
    for (const dial_key &k : keys) {
      // Returns before *result is written, so the caller may read it only after true.
      if (profile_read_value(path, section, k.key, k.field, k.size) == PROFILE_TOO_LONG) {
        printf("profile value %s is longer than %d characters, not dialling.\n", k.key, static_cast<int>(k.size - 1));
        return false;
      }
    }
  }
  printf("connection use apn:%s,usrname:%s,pwd:%s,auth:%s.\n", v.apn, v.usrname, v.pwd[0] ? "******" : "", v.auth);
  *result = dial(h, v.apn, v.usrname, v.pwd, dial_auth_number(v.auth));
  return true;
}
