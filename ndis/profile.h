// Profile reader: fetches one value of one section of an INI-like profile
// file ("[section]" lines, then key=value lines) and cleans it to the
// characters 0-9 a-z A-Z _ = . / , . Matching is by plain substring, as the
// router's profile files have always been read.
#ifndef NDIS_PROFILE_H
#define NDIS_PROFILE_H

#include <stddef.h>
#include <stdio.h>

constexpr int PROFILE_NOT_FOUND = -1;  // no file, section or key
constexpr int PROFILE_TOO_LONG = -2;   // the cleaned value does not fit the field

// Stores the cleaned value in value (size bytes, terminator included) and
// returns 0. On failure the field keeps what it held.
int profile_read_value(const char *path, const char *section, const char *key, char *value, size_t size);
// The same over an open stream, read from its current position.
int profile_read_stream(FILE *f, const char *section, const char *key, char *value, size_t size);
// Drops every character outside the kept set; the rest closes up.
void profile_value_clean(char *text);

#endif
