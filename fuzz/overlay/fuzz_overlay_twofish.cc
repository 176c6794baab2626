// The Twofish transform's decode path over arbitrary payloads, the raw
// chaining decrypt at arbitrary lengths, and the encode/decode round trip
// of the input taken as a frame.
#include <stdlib.h>
#include <string.h>

#include "overlay/qiv.h"
#include "overlay/transop.h"
#include "overlay/twofish.h"

namespace {

transop *setup() {
  static transop t;
  traceLevel = -1;  // every refusal logs at level 0: keep the run quiet and fast
  const char key[] = "fuzz key";
  if (transop_twofish_setup(&t, 0, reinterpret_cast<const uint8_t *>(key), sizeof key - 1) != 0) abort();
  return &t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static transop *t = setup();
  static TwoFishState *raw = TwoFishInit(reinterpret_cast<const uint8_t *>("raw"), 3);
  static uint8_t out[2048], payload[2048 + 5 + 16];

  int n = t->decode(t, out, sizeof out, data, size);
  if (n > 2044 || (n > 0 && (size < 9 || size > 2053))) abort();

  // Exactly sized output: a write past the count is an ASan error.
  if (size > 0 && size <= 2048) {
    size_t want = size <= 16 ? 16 : size;
    uint8_t *exact = static_cast<uint8_t *>(malloc(want));
    if (TwoFishDecryptRaw(data, exact, size, raw) != static_cast<int>(want)) abort();
    free(exact);
  }

  if (size <= 2044) {
    int p = t->encode(t, payload, sizeof payload, data, size);
    size_t expect = 5 + (size + 4 <= 16 ? 16 : size + 4);
    if (p != static_cast<int>(expect)) abort();
    int back = t->decode(t, out, sizeof out, payload, static_cast<size_t>(p));
    size_t frame = size + 4 <= 16 ? 12 : size;
    if (back != static_cast<int>(frame) || memcmp(out, data, size) != 0) abort();
  }
  return 0;
}
