// The Twofish transform on 1,414-byte frames against raw nettle
// Twofish-CBC over the same number of blocks (1,414 + 4 nonce bytes need
// 89 block operations; raw CBC runs over 1,424 bytes, 89 blocks), and the
// number of C++ allocations per frame.
#include <benchmark/benchmark.h>
#include <nettle/cbc.h>
#include <nettle/twofish.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "overlay/qiv.h"
#include "overlay/transop.h"

namespace {

// Raised by the operator new replacements at the end, for the whole program, so a benchmark takes
// the difference around its own calls. A direct malloc is not counted.
size_t allocations = 0;

constexpr size_t kFrame = 1414;
constexpr size_t kRawCbc = 1424;
constexpr int kBatch = 1000;  // frames over which allocations are counted

// Set up at the first call and then shared by the encode and decode benchmarks, so key setup is
// never timed. The key length leaves out the terminating null: 13 bytes.
transop *transform() {
  static transop t;
  static bool ready = false;
  if (!ready) {
    traceLevel = TRACE_ERROR;
    const char key[] = "benchmark key";
    if (transop_twofish_setup(&t, 0, reinterpret_cast<const uint8_t *>(key), sizeof key - 1) != 0) abort();
    ready = true;
  }
  return &t;
}

// Gives the cipher the const void * context that nettle's CBC functions call through, without
// casting a function pointer.
void tf_enc(const void *ctx, size_t n, uint8_t *dst, const uint8_t *src) {
  twofish_encrypt(static_cast<const twofish_ctx *>(ctx), n, dst, src);
}
void tf_dec(const void *ctx, size_t n, uint8_t *dst, const uint8_t *src) {
  twofish_decrypt(static_cast<const twofish_ctx *>(ctx), n, dst, src);
}

void BM_TransformEncode(benchmark::State &state) {
  transop *t = transform();
  uint8_t frame[kFrame], payload[2048];
  memset(frame, 0x5A, sizeof frame);
  // Counted in a batch of its own before the timed loop, which keeps the benchmark library's
  // allocations out: 2000 over the 1000 frames would show as 2.
  size_t before = allocations;
  for (int i = 0; i < kBatch; i++) t->encode(t, payload, sizeof payload, frame, sizeof frame);
  state.counters["allocs_per_frame"] = static_cast<double>(allocations - before) / kBatch;
  for (auto _ : state) {
    int n = t->encode(t, payload, sizeof payload, frame, sizeof frame);
    benchmark::DoNotOptimize(n);
    // Makes the compiler treat payload as read, so the stores into it are not dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrame));
}

void BM_TransformDecode(benchmark::State &state) {
  transop *t = transform();
  uint8_t frame[kFrame], payload[2048], out[2048];
  memset(frame, 0x5A, sizeof frame);
  // One frame is encoded outside the timed loop and decoded again and again; len is the encoded
  // size, which decode needs.
  int len = t->encode(t, payload, sizeof payload, frame, sizeof frame);
  size_t before = allocations;
  for (int i = 0; i < kBatch; i++) t->decode(t, out, sizeof out, payload, static_cast<size_t>(len));
  state.counters["allocs_per_frame"] = static_cast<double>(allocations - before) / kBatch;
  for (auto _ : state) {
    int n = t->decode(t, out, sizeof out, payload, static_cast<size_t>(len));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrame));
}

void BM_NettleCbcEncrypt(benchmark::State &state) {
  twofish_ctx ctx;
  uint8_t key[32];
  memset(key, 0x11, sizeof key);
  twofish256_set_key(&ctx, key);
  uint8_t in[kRawCbc], out[kRawCbc], iv[16];
  memset(in, 0x5A, sizeof in);
  for (auto _ : state) {
    // cbc_encrypt leaves the last ciphertext block in iv, so it is cleared to give each iteration
    // the same input.
    memset(iv, 0, sizeof iv);
    cbc_encrypt(&ctx, tf_enc, 16, iv, sizeof in, out, in);
    benchmark::ClobberMemory();
  }
  // Counts 1,414 bytes though 1,424 are encrypted, so the rate compares directly with the
  // transform's per frame.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrame));
}

void BM_NettleCbcDecrypt(benchmark::State &state) {
  twofish_ctx ctx;
  uint8_t key[32];
  memset(key, 0x11, sizeof key);
  twofish256_set_key(&ctx, key);
  uint8_t in[kRawCbc], out[kRawCbc], iv[16];
  memset(in, 0x5A, sizeof in);
  for (auto _ : state) {
    memset(iv, 0, sizeof iv);
    // The input is a plain fill, not real ciphertext: CBC checks nothing, so any whole number of
    // blocks decrypts.
    cbc_decrypt(&ctx, tf_dec, 16, iv, sizeof in, out, in);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrame));
}

// Each transform is registered next to its raw counterpart, so the pairs stand together in the
// output.
BENCHMARK(BM_TransformEncode);
BENCHMARK(BM_NettleCbcEncrypt);
BENCHMARK(BM_TransformDecode);
BENCHMARK(BM_NettleCbcDecrypt);

}  // namespace

// Counting replacements; GCC takes free() in a replaced delete for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void *operator new(size_t n) {
  allocations++;
  // malloc(0) may return null, which would look like a failure here; new must give a real pointer
  // even for zero bytes.
  void *p = malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
// Counts too, but reports failure as null instead of throwing.
void *operator new(size_t n, const std::nothrow_t &) noexcept {
  allocations++;
  return malloc(n ? n : 1);
}
// Both forms must use free, since the storage comes from malloc above.
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
