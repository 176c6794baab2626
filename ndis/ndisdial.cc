// ndisdial: interactive test menu over every operation of the ndis
// library; choices are numbers read from standard input.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ndis/dial_values.h"
#include "ndis/ndis.h"
#include "ndis/tool_start.h"

namespace {

// Repeats a cycle of menu, one line of input and one library call, with the single handle from
// tool_start behind every choice. Choices 2 and 7 go through dial(), which names the profile to
// use, and the others call the library directly; report() prints the result. The handle is closed
// once the user picks -1 or the input ends.
constexpr char PROFILE_PATH[] = "/usr/sbin/profile.ini";
constexpr char PROFILE_SECTION[] = "profile";
// Choice 7 dials with fields half the size of the 128 bytes that choice 2 passes.
constexpr size_t MENU7_FIELD = 64;
constexpr int CHOICE_EXIT = -1;

constexpr const char *MENU[] = {
    " 1........get lib version.",
    " 2........connect to internet(if qmi error number==9 release and re get client ID.",
    " 3........disconnect to internet.",
    " 4........get current status.",
    " 5........ndis_go_active.",
    " 6........get client ID.",
    " 7........ndis qmi connect(if qmi error number==9 do not process).",
    "-1........exit.",
};

enum class Read { NUMBER, NOT_A_NUMBER, END };

// One line of input as a decimal number; a line that is anything else is
// skipped, so no earlier choice is ever repeated by itself.
Read read_choice(int *choice) {
  char line[64];
  if (fgets(line, sizeof line, stdin) == nullptr) return Read::END;
  // fgets stops after 63 characters. The rest of a longer line is read off here, or its tail would
  // be taken for the next choice.
  if (strchr(line, '\n') == nullptr && !feof(stdin)) {
    int c;
    while ((c = getchar()) != EOF && c != '\n') {
    }
    return Read::NOT_A_NUMBER;
  }
  char *end;
  long v = strtol(line, &end, 10);
  if (end == line) return Read::NOT_A_NUMBER;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') end++;
  // "12x" stops at the x and is refused, while "12 " passes because the blanks were skipped.
  if (*end != '\0' || v < INT_MIN || v > INT_MAX) return Read::NOT_A_NUMBER;
  *choice = static_cast<int>(v);
  return Read::NUMBER;
}

void report(const char *name, int r) {
  if (r != 0) {
    printf("%s failed,ret=%d.\n", name, r);
  } else {
    printf("%s success.\n", name);
  }
}

void dial(ndis_handle *h, size_t field_size, dial_function fn, const char *name) {
  int r;
  // r is read only after a true return; otherwise nothing is reported here.
  if (dial_with_profile(h, PROFILE_PATH, PROFILE_SECTION, field_size, fn, &r)) report(name, r);
}

}  // namespace

int main() {
  ndis_handle *h = tool_start();
  puts("ndis dail test! ");
  for (;;) {
    for (const char *line : MENU) puts(line);
    fflush(stdout);
    int choice = CHOICE_EXIT;
    Read got = read_choice(&choice);
    // Without this exit the menu would print forever once the input has ended.
    if (got == Read::END) break;
    if (got == Read::NOT_A_NUMBER) continue;
    if (choice == CHOICE_EXIT) break;
    switch (choice) {
      case 1: {
        char version[64];
        report("ndis_get_lib_version", ndis_get_lib_version(h, version, sizeof version));
        break;
      }
      case 2: dial(h, NDIS_TEXT_FIELD, ndis_connect, "ndis_connect"); break;
      case 3: report("ndis_disconnect", ndis_disconnect(h)); break;
      case 4: {
        int state;
        report("ndis_get_status", ndis_get_status(h, &state));
        break;
      }
      case 5: report("ndis_go_active", ndis_go_active(h)); break;
      case 6: report("ndis_get_clientID", ndis_get_clientID(h)); break;
      case 7: dial(h, MENU7_FIELD, ndis_qmi_connect, "ndis_qmi_connect"); break;
      default: break;
    }
  }
  ndis_close(h);
  return 0;
}
