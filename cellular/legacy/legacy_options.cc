#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cellular/common/cm_log.h"
#include "cellular/common/qmi_names.h"
#include "cellular/legacy/legacy.h"

namespace legacy {

given_profile s_profile;

namespace {

bool is_option_word(const char *w) { return w[0] == '-'; }

// A heap copy in place of what the field held (a heap copy too, or none):
// the texts -d and drelko's -i give are owned as detection's are.
void replace_owned(const char **field, const char *text) {
  free(const_cast<char *>(*field));
  *field = strdup(text);
}

}  // namespace

// The record's texts with each "%s" replaced by the next argument.
std::string fill_text(const char *text, const char *a, const char *b) {
  std::string out;
  const char *args[2] = {a, b};
  int next = 0;
  for (const char *p = text; *p; p++) {
    if (p[0] == '%' && p[1] == 's') {
      out += nz(next < 2 ? args[next] : nullptr);
      next++;
      p++;
    } else {
      out += *p;
    }
  }
  return out;
}

void usage(const char *prog) {
  for (const char *const *line = edition->usage; *line; line++) dbg_time("%s", fill_text(*line, prog).c_str());
}

int parse_options(int argc, char **argv, CM_PROFILE *p) {
  if (argc > 1 && strcmp(argv[argc - 1], "&") == 0) argc--;
  for (int i = 1; i < argc; i++) {
    const char *w = argv[i];
    char opt = w[0] == '-' ? w[1] : '\0';
    if (!opt || !strchr(edition->options, opt)) {
      usage(argv[0]);
      return 1;
    }
    switch (opt) {
      case 's': {
        p->apn = p->user = p->password = "";
        const char **fields[3] = {&p->apn, &p->user, &p->password};
        int filled = 0;
        while (filled < 3 && i + 1 < argc && !is_option_word(argv[i + 1])) *fields[filled++] = argv[++i];
        if (*p->password) p->auth = edition->password_auth;
        if (filled == 3 && i + 1 < argc && !is_option_word(argv[i + 1]))
          p->auth = static_cast<uint32_t>(argv[++i][0] - '0');
        s_profile = {true, p->apn, p->user, p->password, p->auth};
        break;
      }
      case 'l': wait_modules_connect = 1; break;
      case '6':
        if (edition->single_call)
          p->ip_family = 6;
        else
          p->ipv6_flags |= 0x40;
        break;
      case 'd': {
        // The channel and adapter from the command line: no detection.
        bool channel = i + 1 < argc && !is_option_word(argv[i + 1]);
        replace_owned(&p->qmichannel, channel ? argv[++i] : "");
        bool adapter = channel && i + 1 < argc && !is_option_word(argv[i + 1]);
        replace_owned(&p->usbnet_adapter, adapter ? argv[++i] : "");
        break;
      }
      case 'v': debug_qmi = 1; break;
      default: {
        // Options with a value: none left ends parsing; an option word
        // instead of the value is parsed as the next option.
        if (i + 1 >= argc) return 0;
        if (is_option_word(argv[i + 1])) break;
        const char *v = argv[++i];
        if (opt == 'p') {
          p->pincode = v;
        } else if (opt == 'i') {
          if (edition->adapter_filter) {
            p->usbnet_adapter = v;
            wanted_adapter = v;
          } else {
            replace_owned(&p->usbnet_adapter, v);
          }
        } else if (opt == 'n') {
          p->pdp = static_cast<uint32_t>(v[0] - '0');
        } else if (opt == 'f') {
          cm_open_log_file(v, set_log_file);
        }
        break;
      }
    }
  }
  return 0;
}

void log_profile(const char *prog, const CM_PROFILE *p) {
  dbg_time("%s", edition->banner);
  if (!edition->profile_pin) {
    dbg_time("%s profile[%d] = %s/%s/%s/%d", prog, static_cast<int>(p->pdp), nz(p->apn), nz(p->user),
             masked(p->password), static_cast<int>(p->auth));
    return;
  }
  dbg_time("%s profile[%d] = %s/%s/%s/%d, pincode = %s", prog, static_cast<int>(p->pdp), nz(p->apn), nz(p->user),
           masked(p->password), static_cast<int>(p->auth), masked(p->pincode));
}

}  // namespace legacy
