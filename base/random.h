// Bytes from the kernel's random source, for codes, salts and nonces.
#ifndef BASE_RANDOM_H
#define BASE_RANDOM_H

#include <stddef.h>
#include <stdint.h>

// Fills buf with n random bytes: getrandom where the kernel has it, else
// /dev/urandom (the router's 3.4 kernel has no getrandom). False when
// neither gives all n bytes.
bool random_fill(uint8_t *buf, size_t n);

#endif
