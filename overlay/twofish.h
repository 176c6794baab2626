// Twofish chaining of the overlay's payloads: a state per key and
// direction, and raw encrypt/decrypt calls over one buffer each. The key
// is cycled to 256 bits; the chaining is CBC with an all-zero IV and, for a
// partial last block, ciphertext stealing (the last two blocks swapped,
// the partial block zero-padded before encryption). Inputs of 16 bytes or
// less become one zero-padded block. Peers interoperate only when both
// ends chain byte for byte alike.
//
// The chaining runs over any 16-byte block cipher (cts_encrypt and
// cts_decrypt), so it can be checked against published vectors of other
// ciphers; it allocates nothing and writes exactly the returned count.
#ifndef OVERLAY_TWOFISH_H
#define OVERLAY_TWOFISH_H

#include <nettle/nettle-types.h>
#include <nettle/twofish.h>
#include <stddef.h>
#include <stdint.h>

#define TF_BLOCK 16
#define TF_KEY_SIZE 32

struct cts_chain {
  uint8_t *output;
  uint8_t queued_in[TF_BLOCK];
  uint8_t queued_out[TF_BLOCK];
  uint8_t prev_in[TF_BLOCK];
  int queued;
};

struct TwoFishState {
  struct twofish_ctx ctx;
  uint8_t key[TF_KEY_SIZE];
  struct cts_chain chain;
};

// 0 for a missing buffer or a zero length; 16 for up to 16 bytes; else len.
size_t cts_encrypt(struct cts_chain *c, const void *ctx, nettle_cipher_func *encrypt, const uint8_t *in, uint8_t *out,
                   size_t len);
size_t cts_decrypt(struct cts_chain *c, const void *ctx, nettle_cipher_func *decrypt, const uint8_t *in, uint8_t *out,
                   size_t len);

// A key_length of 0 takes the default pass phrase (qiv_secrets.h); null
// when it is not set, or when memory runs out.
TwoFishState *TwoFishInit(const uint8_t *key, size_t key_length);
void TwoFishDestroy(TwoFishState *tfs);
int TwoFishEncryptRaw(const uint8_t *in, uint8_t *out, size_t len, TwoFishState *tfs);
int TwoFishDecryptRaw(const uint8_t *in, uint8_t *out, size_t len, TwoFishState *tfs);

#endif
