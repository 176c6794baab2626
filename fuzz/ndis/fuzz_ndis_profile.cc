// The profile reader over arbitrary file contents: every dial key, into
// fields of every size the tools use and a few odd ones. The first byte
// picks the field size.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "ndis/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const size_t sizes[] = {128, 64, 10, 1, 0, 2, 255};
  size_t field_size = size > 0 ? sizes[data[0] % (sizeof sizes / sizeof sizes[0])] : 128;
  std::vector<char> file(data, data + size);
  static const char *const keys[] = {"apn", "usrname", "pwd", "auth", "", "="};
  static const char *const sections[] = {"profile", "p", ""};
  for (const char *section : sections) {
    for (const char *key : keys) {
      if (file.empty()) break;
      FILE *f = fmemopen(file.data(), file.size(), "r");
      if (f == nullptr) return 0;
      std::vector<char> field(field_size + 1, 'D');
      if (field_size > 0) field[field_size - 1] = '\0';
      field[field_size] = 'G';  // guard
      int r = profile_read_stream(f, section, key, field.data(), field_size);
      fclose(f);
      if (r == 0 && strlen(field.data()) >= field_size) __builtin_trap();
      if (field[field_size] != 'G') __builtin_trap();
    }
  }
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  profile_value_clean(text.data());
  return 0;
}
