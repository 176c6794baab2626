// The dial values of ndisdial and ndisconnect: defaults, overridden by the
// keys "apn", "usrname", "pwd" and "auth" of one profile section.
#ifndef NDIS_DIAL_VALUES_H
#define NDIS_DIAL_VALUES_H

#include <stddef.h>

#include "ndis/ndis.h"

struct dial_values {
  char apn[NDIS_TEXT_FIELD];
  char usrname[NDIS_TEXT_FIELD];
  char pwd[NDIS_TEXT_FIELD];
  char auth[10];
};

using dial_function = int (*)(ndis_handle *, const char *, const char *, const char *, int);

// Reads the values into fields of field_size bytes (at most
// NDIS_TEXT_FIELD), prints the dial line with the password masked, and
// dials. A value too long for its field is refused with a message: nothing
// is dialled and false is returned. Otherwise *result is the dial's result.
bool dial_with_profile(ndis_handle *h, const char *path, const char *section, size_t field_size, dial_function dial,
                       int *result);

// "auth" as a number: the decimal conversion, text that is no number is 0.
int dial_auth_number(const char *text);

#endif
