// The Twofish transform: a table of security associations (SAs), each a
// key pair with a validity period and a number that travels in every
// payload. Payload: version 1, the SA number (32 bits, big-endian), then
// the Twofish chaining of a 4-byte nonce followed by the frame.
#include <new>
#include <string.h>

#include "overlay/qiv.h"
#include "overlay/qiv_secrets.h"
#include "overlay/transop.h"
#include "overlay/twofish.h"

#define QIV_MODULE "transform_tf"

namespace {

constexpr int kMaxSA = 32;
constexpr uint8_t kVersion = 1;
constexpr size_t kHeader = 5;  // version and SA number
constexpr size_t kNonce = 4;
// Bounds nonce plus frame, so the longest frame is 2044 bytes and the longest payload 5 + 2048 =
// 2053.
constexpr size_t kWork = 2048;

struct tf_sa {
  cipher_spec cipher;
  uint32_t sa_id;
  TwoFishState *enc;
  TwoFishState *dec;
  // The set-up SA: with no key schedule there is nothing to move to, and a
  // clock past its validity must not stop encryption.
  bool no_expiry;
};

// Entries 0 to num_sa - 1 are in use. tx_sa is an index into sa, not an SA number, and starts at 0
// because the struct is zeroed on creation.
struct transop_tf {
  int tx_sa;
  uint32_t num_sa;
  tf_sa sa[kMaxSA];
};

transop_tf *priv_of(transop *arg) { return static_cast<transop_tf *>(arg->priv); }

void free_sa(tf_sa *sa) {
  TwoFishDestroy(sa->enc);
  TwoFishDestroy(sa->dec);
  *sa = tf_sa{};
}

// Searches just the entries in use, in table order; when two share a number the earlier one wins.
int tf_find_sa(const transop_tf *priv, uint32_t sa_id) {
  for (uint32_t i = 0; i < priv->num_sa; i++) {
    if (priv->sa[i].sa_id == sa_id) return static_cast<int>(i);
  }
  return -1;
}

// Builds one state per direction from the same key. It is both or neither: if one fails, the pair
// is released and both pointers are nulled, so sa keeps no pointer to a released state.
bool make_states(tf_sa *sa, const uint8_t *key, size_t key_length) {
  sa->enc = TwoFishInit(key, key_length);
  sa->dec = TwoFishInit(key, key_length);
  if (sa->enc && sa->dec) return true;
  TwoFishDestroy(sa->enc);
  TwoFishDestroy(sa->dec);
  sa->enc = sa->dec = nullptr;
  return false;
}

int deinit_twofish(transop *arg) {
  transop_tf *priv = priv_of(arg);
  if (priv) {
    for (tf_sa &sa : priv->sa) free_sa(&sa);
    priv->num_sa = 0;
    priv->tx_sa = -1;
    delete priv;
  }
  arg->priv = nullptr;
  return 0;
}

int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes key data of the form number, underscore, hex digits: "12_a1b2" gives SA 12 with the two
// key bytes a1 and b2. Returns 0 when the SA was added, 1 when it was refused.
int addspec_twofish(transop *arg, const cipher_spec *cspec) {
  transop_tf *priv = priv_of(arg);
  if (!priv) return 1;
  if (priv->num_sa >= kMaxSA) {
    QIV_TRACE(TRACE_ERROR, "transop_addspec_twofish : full.\n");
    return 1;
  }
  size_t size = cspec->opaque_size < CIPHER_SPEC_OPAQUE ? cspec->opaque_size : CIPHER_SPEC_OPAQUE;
  const uint8_t *text = cspec->opaque;
  // The text may fill opaque with no NUL, so it ends at the first NUL or at size, whichever comes
  // first.
  const uint8_t *end = static_cast<const uint8_t *>(memchr(text, '\0', size));
  if (end) size = static_cast<size_t>(end - text);
  const uint8_t *sep = static_cast<const uint8_t *>(memchr(text, '_', size));
  if (!sep) {
    QIV_TRACE(TRACE_ERROR, "transop_addspec_twofish : bad key data - missing '_'.\n");
    return 1;
  }

  // The entry is filled at index num_sa, where tf_find_sa and the tick do not look yet; the
  // increment at the end makes it live.
  tf_sa *sa = &priv->sa[priv->num_sa];
  sa->cipher = *cspec;
  uint32_t id = 0;
  for (const uint8_t *p = text; p < sep && *p >= '0' && *p <= '9'; p++) id = id * 10 + (*p - '0');
  sa->sa_id = id;

  uint8_t key[CIPHER_SPEC_OPAQUE];
  size_t key_len = 0;
  // Takes whole pairs and stops at the first that is not hex, keeping what came before: "7_abc"
  // gives the one byte ab.
  for (const uint8_t *p = sep + 1; p + 1 < text + size && key_len < sizeof key; p += 2) {
    int hi = hex_digit(p[0]), lo = hex_digit(p[1]);
    if (hi < 0 || lo < 0) break;
    key[key_len++] = static_cast<uint8_t>(hi << 4 | lo);
  }
  // A spec without key digits is refused here, because an empty key would otherwise stand for the
  // default pass phrase.
  bool made = key_len > 0 && make_states(sa, key, key_len);
  memset(key, 0, sizeof key);
  if (!made) {
    *sa = tf_sa{};
    return 1;
  }
  // The key data stays out of the log.
  QIV_TRACE(TRACE_DEBUG, "transop_addspec_twofish sa_id=%u.\n", sa->sa_id);
  priv->num_sa++;
  return 0;
}

// Chooses the first entry in table order that may be used now and stores it in tx_sa for the
// encodes that follow. When there is none, can_tx stays 0 but tx_sa is kept, so encode_twofish
// goes on with the last choice.
transop_status tick_twofish(transop *arg, time_t now) {
  transop_status st = {};
  transop_tf *priv = priv_of(arg);
  if (!priv) return st;
  QIV_TRACE(TRACE_DEBUG, "transop_tf tick num_sa=%u", priv->num_sa);
  for (uint32_t i = 0; i < priv->num_sa; i++) {
    const tf_sa &sa = priv->sa[i];
    if (sa.no_expiry || validCipherSpec(&sa.cipher, now) == 0) {
      priv->tx_sa = static_cast<int>(i);
      // A no_expiry SA can be chosen past its valid_until, where the unsigned subtraction would
      // wrap; the log then shows 0.
      unsigned long left = static_cast<uint64_t>(now) <= sa.cipher.valid_until
                               ? static_cast<unsigned long>(sa.cipher.valid_until - static_cast<uint64_t>(now))
                               : 0;
      QIV_TRACE(TRACE_INFO, "transop_tf choosing tx_sa=%u (valid for %lu sec)", sa.sa_id, left);
      st.can_tx = 1;
      st.cipher = sa.cipher;
      return st;
    }
    QIV_TRACE(TRACE_DEBUG, "transop_tf tick rejecting sa=%u  %lu -> %lu", sa.sa_id,
              static_cast<unsigned long>(sa.cipher.valid_from), static_cast<unsigned long>(sa.cipher.valid_until));
  }
  QIV_TRACE(TRACE_INFO, "transop_tf no keys are currently valid. Keeping tx_sa=%u", priv->tx_sa);
  return st;
}

int encode_twofish(transop *arg, uint8_t *outbuf, size_t out_size, const uint8_t *inbuf, size_t in_len) {
  transop_tf *priv = priv_of(arg);
  if (!priv || priv->tx_sa < 0 || static_cast<uint32_t>(priv->tx_sa) >= kMaxSA) return -1;
  if (in_len + kNonce > kWork) {
    QIV_TRACE(TRACE_ERROR, "encode_twofish inbuf too big to encrypt.");
    return -1;
  }
  // Short input is counted as one full cipher block, longer input at its own length. A 100-byte
  // frame thus needs 5 + 104 = 109 bytes of output.
  size_t cipher_len = in_len + kNonce <= TF_BLOCK ? TF_BLOCK : in_len + kNonce;
  if (out_size < kHeader + cipher_len) {
    QIV_TRACE(TRACE_ERROR, "encode_twofish outbuf too small.");
    return -1;
  }
  const tf_sa &sa = priv->sa[priv->tx_sa];
  QIV_TRACE(TRACE_DEBUG, "encode_twofish %lu with SA %lu.", static_cast<unsigned long>(in_len),
            static_cast<unsigned long>(sa.sa_id));
  outbuf[0] = kVersion;
  outbuf[1] = static_cast<uint8_t>(sa.sa_id >> 24);
  outbuf[2] = static_cast<uint8_t>(sa.sa_id >> 16);
  outbuf[3] = static_cast<uint8_t>(sa.sa_id >> 8);
  outbuf[4] = static_cast<uint8_t>(sa.sa_id);

  uint8_t work[kWork];
  // Random bytes lead the plain text, so through the chaining equal frames need not give equal
  // cipher text. Without them the frame is not encrypted.
  if (qiv_random_bytes(work, kNonce) != 0) {
    QIV_TRACE(TRACE_ERROR, "encode_twofish no random nonce.");
    return -1;
  }
  if (in_len > 0) memcpy(work + kNonce, inbuf, in_len);
  int c = TwoFishEncryptRaw(work, outbuf + kHeader, in_len + kNonce, sa.enc);
  if (c > 0) return c + static_cast<int>(kHeader);
  QIV_TRACE(TRACE_ERROR, "encode_twofish encryption failed.");
  return c;
}

// Refused payloads return 0, and a failed decryption passes on the cipher's own result, so just a
// value above 0 is a frame length. The SA's period is not checked: payloads still decode under an
// SA that the tick has moved on from.
int decode_twofish(transop *arg, uint8_t *outbuf, size_t out_size, const uint8_t *inbuf, size_t in_len) {
  transop_tf *priv = priv_of(arg);
  if (!priv) return 0;
  if (in_len < kHeader + kNonce || in_len > kHeader + kWork) {
    // kept: "%ul" prints the number and then "l"; log readers match the line
    // as it stands.
    QIV_TRACE(TRACE_ERROR, "decode_twofish inbuf wrong size (%ul) to decrypt.", static_cast<unsigned>(in_len));
    return 0;
  }
  if (inbuf[0] != kVersion) {
    QIV_TRACE(TRACE_ERROR, "decode_twofish unsupported twofish version %u.", inbuf[0]);
    return 0;
  }
  uint32_t sa_id = static_cast<uint32_t>(inbuf[1]) << 24 | static_cast<uint32_t>(inbuf[2]) << 16 |
                   static_cast<uint32_t>(inbuf[3]) << 8 | inbuf[4];
  int idx = tf_find_sa(priv, sa_id);
  if (idx < 0) {
    QIV_TRACE(TRACE_ERROR, "decode_twofish SA number %lu not found.", static_cast<unsigned long>(sa_id));
    return 0;
  }
  QIV_TRACE(TRACE_DEBUG, "decode_twofish %lu with SA %lu.", static_cast<unsigned long>(in_len),
            static_cast<unsigned long>(sa_id));
  uint8_t work[kWork];
  int len = TwoFishDecryptRaw(inbuf + kHeader, work, in_len - kHeader, priv->sa[idx].dec);
  if (len <= 0) {
    QIV_TRACE(TRACE_ERROR, "decode_twofish decryption failed.");
    return len;
  }
  // A result under 4 bytes would wrap to a huge size here, which the next test refuses.
  size_t frame = static_cast<size_t>(len) - kNonce;
  if (frame > out_size) {
    QIV_TRACE(TRACE_ERROR, "decode_twofish outbuf too small.");
    return 0;
  }
  memcpy(outbuf, work + kNonce, frame);
  return static_cast<int>(frame);
}

void install(transop *ttt, transop_tf *priv) {
  ttt->priv = priv;
  ttt->transform_id = TRANSFORM_ID_TWOFISH;
  ttt->deinit = deinit_twofish;
  ttt->addspec = addspec_twofish;
  ttt->tick = tick_twofish;
  ttt->encode = encode_twofish;
  ttt->decode = decode_twofish;
}

// Runs the old deinit before clearing the slot, since clearing drops the slot's pointer to that
// state. When the allocation fails the slot stays empty, with no callbacks.
transop_tf *fresh_priv(transop *ttt) {
  if (ttt->priv && ttt->deinit) ttt->deinit(ttt);
  *ttt = transop{};
  transop_tf *priv = new (std::nothrow) transop_tf{};
  if (!priv) QIV_TRACE(TRACE_ERROR, "Failed to allocate priv for twofish");
  return priv;
}

}  // namespace

int transop_twofish_init(transop *ttt) {
  transop_tf *priv = fresh_priv(ttt);
  if (!priv) return 1;
  install(ttt, priv);
  return 0;
}

// Sets up a slot with one SA that is ready to send, with no addspec call needed. install comes
// last, so a failure leaves the slot empty; priv can then be deleted directly, as make_states has
// left no states in it.
int transop_twofish_setup(transop *ttt, uint32_t sa_number, const uint8_t *key, size_t key_length) {
  transop_tf *priv = fresh_priv(ttt);
  if (!priv) return 1;
  tf_sa *sa = &priv->sa[0];
  sa->sa_id = sa_number;
  sa->cipher.valid_until = 0x7FFFFFFF;
  sa->no_expiry = true;
  // This only logs a reason; whether the set-up fails is decided by make_states below.
  if (key_length == 0 && !qiv_default_passphrase()) {
    QIV_TRACE(TRACE_ERROR, "empty key and no default pass phrase set (%s or build option)", QIV_SECRETS_FILE);
  }
  if (!make_states(sa, key, key_length)) {
    QIV_TRACE(TRACE_ERROR, "TwoFishInit failed");
    delete priv;
    return 1;
  }
  priv->num_sa = 1;
  priv->tx_sa = 0;
  install(ttt, priv);
  return 0;
}
