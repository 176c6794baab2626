/*
 * Chains a 16-byte block cipher over a payload and binds that chaining to Twofish. TwoFishInit
 * expands the key into a state; the raw calls hand its key schedule and its chain to cts_encrypt
 * or cts_decrypt. The chain is working memory, reset at the start of each call, so successive
 * calls do not depend on each other, but two threads must not use one state at the same time.
 */
#include "overlay/twofish.h"

#include <new>
#include <string.h>

#include "base/wipe.h"
#include "overlay/qiv_secrets.h"

namespace {

// nettle_cipher_func takes a void context; a wrapper of exactly that type avoids calling
// twofish_encrypt through a mismatched function pointer.
void tf_encrypt_block(const void *ctx, size_t length, uint8_t *dst, const uint8_t *src) {
  twofish_encrypt(static_cast<const twofish_ctx *>(ctx), length, dst, src);
}

void tf_decrypt_block(const void *ctx, size_t length, uint8_t *dst, const uint8_t *src) {
  twofish_decrypt(static_cast<const twofish_ctx *>(ctx), length, dst, src);
}

// The zeroed queued_in acts as the IV in decryption and as the padding in short_input. queued_out
// needs no clearing, as it is written before it is read.
void reset(cts_chain *c, uint8_t *out) {
  c->output = out;
  c->queued = 0;
  memset(c->queued_in, 0, TF_BLOCK);
  memset(c->prev_in, 0, TF_BLOCK);
}

// Nothing checks the room left: out must hold the full count the caller will return.
void emit(cts_chain *c, const uint8_t *p, size_t n) {
  memcpy(c->output, p, n);
  c->output += n;
}

// Works on local copies, so dst may be a or b and no pointer needs to be aligned.
void xor_block(uint8_t *dst, const uint8_t *a, const uint8_t *b) {
  uint64_t x[2], y[2];
  memcpy(x, a, TF_BLOCK);
  memcpy(y, b, TF_BLOCK);
  x[0] ^= y[0];
  x[1] ^= y[1];
  memcpy(dst, x, TF_BLOCK);
}

// The output runs one block behind: a block's result is written once the
// next block shows whether stealing has to swap it.
void push(cts_chain *c, const uint8_t *x, const uint8_t *y) {
  if (c->queued) emit(c, c->queued_out, TF_BLOCK);
  memcpy(c->prev_in, c->queued_in, TF_BLOCK);
  memcpy(c->queued_in, x, TF_BLOCK);
  memcpy(c->queued_out, y, TF_BLOCK);
  c->queued = 1;
}

// Relies on reset having zeroed queued_in: 5 input bytes are followed by 11 zeros. A full block is
// written, so out needs 16 bytes even for shorter input.
size_t short_input(cts_chain *c, const void *ctx, nettle_cipher_func *f, const uint8_t *in, size_t len) {
  memcpy(c->queued_in, in, len);
  f(ctx, TF_BLOCK, c->queued_out, c->queued_in);
  emit(c, c->queued_out, TF_BLOCK);
  return TF_BLOCK;
}

}  // namespace

size_t cts_encrypt(cts_chain *c, const void *ctx, nettle_cipher_func *encrypt, const uint8_t *in, uint8_t *out,
                   size_t len) {
  if (!c || !ctx || !in || !out || len == 0) return 0;
  reset(c, out);
  if (len <= TF_BLOCK) return short_input(c, ctx, encrypt, in, len);

  size_t whole = len / TF_BLOCK, r = len % TF_BLOCK;
  uint8_t x[TF_BLOCK], y[TF_BLOCK];
  for (size_t i = 0; i < whole; i++) {
    const uint8_t *block = in + i * TF_BLOCK;
    if (c->queued) {
      // queued_out is the previous ciphertext block. The first block has none, and XOR with the
      // zero IV would change nothing, so it is just copied.
      xor_block(x, block, c->queued_out);
    } else {
      memcpy(x, block, TF_BLOCK);
    }
    encrypt(ctx, TF_BLOCK, y, x);
    push(c, x, y);
  }
  if (r > 0) {
    uint8_t t[TF_BLOCK] = {0};
    memcpy(t, in + whole * TF_BLOCK, r);
    // For 40 bytes the loop has written C1 and holds C2. The 8 tail bytes, zero-padded and XORed
    // with C2, encrypt to y; the output is C1, y, then 8 bytes of C2: 16 + 16 + 8 = 40.
    xor_block(t, t, c->queued_out);
    encrypt(ctx, TF_BLOCK, y, t);
    emit(c, y, TF_BLOCK);
    emit(c, c->queued_out, r);
    // Keeps the line below from writing the held block a second time.
    c->queued = 0;
  }
  if (c->queued) emit(c, c->queued_out, TF_BLOCK);
  return len;
}

// Whole blocks whose plaintext is final are decrypted several at a time
// (CBC decryption does not chain through the cipher), which keeps the cost
// at that of plain CBC; the blocks that stealing reorders are done one by
// one. Safe when out and in are the same buffer.
size_t cts_decrypt(cts_chain *c, const void *ctx, nettle_cipher_func *decrypt, const uint8_t *in, uint8_t *out,
                   size_t len) {
  if (!c || !ctx || !in || !out || len == 0) return 0;
  reset(c, out);
  if (len <= TF_BLOCK) return short_input(c, ctx, decrypt, in, len);

  size_t whole = len / TF_BLOCK, r = len % TF_BLOCK;
  // With a partial tail the last whole block is the swapped one and must wait: 40 bytes give 1
  // direct block, 32 bytes give 2.
  size_t direct = r ? whole - 1 : whole;
  constexpr size_t kChunk = 8;
  uint8_t plain[kChunk * TF_BLOCK];
  for (size_t i = 0; i < direct;) {
    size_t k = direct - i < kChunk ? direct - i : kChunk;
    const uint8_t *cipher = in + i * TF_BLOCK;
    decrypt(ctx, k * TF_BLOCK, plain, cipher);
    xor_block(plain, plain, c->queued_in);
    for (size_t j = 1; j < k; j++) xor_block(plain + j * TF_BLOCK, plain + j * TF_BLOCK, cipher + (j - 1) * TF_BLOCK);
    memcpy(c->prev_in, c->queued_in, TF_BLOCK);
    // The chunk's last ciphertext block must be saved before emit, which overwrites it when out
    // and in are the same buffer; the next chunk starts its XOR with it.
    memcpy(c->queued_in, cipher + (k - 1) * TF_BLOCK, TF_BLOCK);
    emit(c, plain, k * TF_BLOCK);
    i += k;
  }
  if (r > 0) {
    // X, the last whole input block, and the block before it.
    memcpy(c->prev_in, c->queued_in, TF_BLOCK);
    memcpy(c->queued_in, in + direct * TF_BLOCK, TF_BLOCK);
    const uint8_t *tail = in + whole * TF_BLOCK;
    uint8_t d[TF_BLOCK], last[TF_BLOCK], stolen[TF_BLOCK], y[TF_BLOCK];
    // d is the padded last plaintext XORed with the stolen-from block. Its first r bytes XORed
    // with the tail give the plaintext; the rest met only zero padding, so they are that block's
    // missing end, which completes stolen.
    decrypt(ctx, TF_BLOCK, d, c->queued_in);
    for (size_t i = 0; i < r; i++) last[i] = tail[i] ^ d[i];
    memcpy(stolen, tail, r);
    memcpy(stolen + r, d + r, TF_BLOCK - r);
    decrypt(ctx, TF_BLOCK, y, stolen);
    xor_block(y, y, c->prev_in);
    emit(c, y, TF_BLOCK);
    emit(c, last, r);
  }
  c->queued = 0;
  return len;
}

TwoFishState *TwoFishInit(const uint8_t *key, size_t key_length) {
  if (key_length == 0) {
    key = reinterpret_cast<const uint8_t *>(qiv_default_passphrase());
    key_length = QIV_PASSPHRASE_LEN;
  }
  // Covers both an unset pass phrase and a null key given with a non-zero length.
  if (!key) return nullptr;
  TwoFishState *tfs = new (std::nothrow) TwoFishState;
  if (!tfs) return nullptr;
  // A 5-byte key repeats from key[5] on, ending with its second byte at key[31]; bytes past the
  // 32nd of a longer key are not used.
  for (size_t j = 0; j < TF_KEY_SIZE; j++) tfs->key[j] = key[j % key_length];
  twofish256_set_key(&tfs->ctx, tfs->key);
  reset(&tfs->chain, nullptr);
  return tfs;
}

void TwoFishDestroy(TwoFishState *tfs) {
  if (!tfs) return;
  // The whole state is wiped, as the key schedule and the blocks left in the chain are as
  // sensitive as the key.
  wipe(tfs, sizeof *tfs);
  delete tfs;
}

int TwoFishEncryptRaw(const uint8_t *in, uint8_t *out, size_t len, TwoFishState *tfs) {
  if (!tfs) return 0;
  return static_cast<int>(cts_encrypt(&tfs->chain, &tfs->ctx, tf_encrypt_block, in, out, len));
}

int TwoFishDecryptRaw(const uint8_t *in, uint8_t *out, size_t len, TwoFishState *tfs) {
  if (!tfs) return 0;
  return static_cast<int>(cts_decrypt(&tfs->chain, &tfs->ctx, tf_decrypt_block, in, out, len));
}
