// Checked reading of numbers from command-line options and settings: a
// decimal word read to its end, inside the range the caller gives.
#ifndef BASE_NUMBER_H
#define BASE_NUMBER_H

// True with *out set when word is an optional sign and decimal digits only
// (no blank, no trailing text) and its value lies in [min, max]. Otherwise
// false and *out untouched.
bool number_parse(const char *word, long long min, long long max, long long *out);
// The same for an int-sized option.
bool number_parse_int(const char *word, int min, int max, int *out);

#endif
