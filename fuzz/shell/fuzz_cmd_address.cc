// One direction only: every text the C library's inet_pton accepts is an
// exact match for the command parser's address and prefix tokens (which
// rightly accept more: partial addresses, empty groups). A length of the
// prefix forms is added from the first byte.
#include <arpa/inet.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "shell/command.h"
#include "shell/prefix.h"
#include "shell/sockunion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 128) return 0;
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  text = text.substr(0, strlen(text.c_str()));
  unsigned bits = data[0];

  unsigned char buf[16];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) {
    if (cmd_ipv4_match(text.c_str()) != MATCH_EXACT) __builtin_trap();
    union sockunion su;
    if (str2sockunion(text.c_str(), &su) != 0 || memcmp(&su.sin.sin_addr, buf, 4) != 0) __builtin_trap();
    std::string with_len = text + "/" + std::to_string(bits % 33);
    if (cmd_ipv4_prefix_match(with_len.c_str()) != MATCH_EXACT) __builtin_trap();
    struct prefix_ipv4 p;
    if (str2prefix_ipv4(with_len.c_str(), &p) != 1 || p.length != bits % 33) __builtin_trap();
  } else {
    union sockunion su;
    if (str2sockunion(text.c_str(), &su) != -1) __builtin_trap();
  }
  if (inet_pton(AF_INET6, text.c_str(), buf) == 1) {
    if (cmd_ipv6_match(text.c_str()) != MATCH_EXACT) __builtin_trap();
    std::string with_len = text + "/" + std::to_string(bits % 129);
    if (cmd_ipv6_prefix_match(with_len.c_str()) != MATCH_EXACT) __builtin_trap();
  }
  // The matchers must also survive any text at all.
  cmd_ipv4_match(text.c_str());
  cmd_ipv4_prefix_match(text.c_str());
  cmd_ipv6_match(text.c_str());
  cmd_ipv6_prefix_match(text.c_str());
  cmd_range_match("<1-4294967295>", text.c_str());
  return 0;
}
