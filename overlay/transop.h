// Payload transforms: the slot record through which the client drives
// every transform of a PACKET payload, the key-schedule entry and status
// records they exchange, the choice of the sending slot, and the three
// transforms (null, Twofish, the AES-CBC slot that never initialises).
#ifndef OVERLAY_TRANSOP_H
#define OVERLAY_TRANSOP_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#define TRANSFORM_ID_NULL 1
#define TRANSFORM_ID_TWOFISH 2
#define TRANSFORM_ID_AESCBC 3

#define TRANSOP_SLOTS 16
#define TRANSOP_NULL_IDX 0
#define TRANSOP_TF_IDX 1
#define TRANSOP_AESCBC_IDX 2

#define CIPHER_SPEC_OPAQUE 256

struct cipher_spec {
  uint16_t t;
  uint32_t valid_from;
  uint32_t valid_until;
  uint16_t opaque_size;
  uint8_t opaque[CIPHER_SPEC_OPAQUE];
};

struct transop_status {
  uint8_t can_tx;
  cipher_spec cipher;
};

struct transop;
typedef int (*transop_deinit_fn)(transop *arg);
typedef int (*transop_addspec_fn)(transop *arg, const cipher_spec *cspec);
typedef transop_status (*transop_tick_fn)(transop *arg, time_t now);
// Return the bytes written to outbuf, or 0 or less on failure.
typedef int (*transop_code_fn)(transop *arg, uint8_t *outbuf, size_t out_size, const uint8_t *inbuf, size_t in_len);

struct transop {
  void *priv;
  uint16_t transform_id;  // 0 while the slot is not set up
  uint32_t tx_cnt;
  uint32_t rx_cnt;
  transop_deinit_fn deinit;
  transop_addspec_fn addspec;
  transop_tick_fn tick;
  transop_code_fn encode;
  transop_code_fn decode;
};

// 0 when valid_from <= valid_until and now lies between them (inclusive).
int validCipherSpec(const cipher_spec *cipher, time_t now);

// Transform id 1, 2, 3 -> slot 0, 1, 2; any other id -> -1.
int transform_id_to_index(uint16_t id);

// The selection rule, run every transform tick: ticks slot 0, then the
// AES-CBC slot, then the Twofish slot; the last that can send becomes the
// sending slot, and the current one stays when neither can. Returns the
// new sending slot.
uint32_t transop_select_tx(transop slots[TRANSOP_SLOTS], uint32_t current, time_t now);

// Each returns 0, or 1 when its private data cannot be allocated.
int transop_null_init(transop *ttt);
int transop_aes_init(transop *ttt);
int transop_twofish_init(transop *ttt);
// One SA (sa_number, key) valid for good; 0, or 1 when the key cannot be
// set up (an empty key with no default pass phrase set).
int transop_twofish_setup(transop *ttt, uint32_t sa_number, const uint8_t *key, size_t key_length);

#endif
