/*
 * Picks which transform slot sends, by asking the slots' tick callbacks, and holds two helpers:
 * the validity test for a cipher spec and the map from transform id to slot.
 */
#include "overlay/transop.h"

#include "overlay/qiv.h"

#define QIV_MODULE "transop"

int validCipherSpec(const cipher_spec *cipher, time_t now) {
  // A negative clock is refused before the cast, which would turn it into a huge time. Both ends
  // count: for a period of 10 to 20, 10 and 20 are valid and 21 is not.
  if (now < 0 || cipher->valid_from > cipher->valid_until) return -1;
  uint64_t t = static_cast<uint64_t>(now);
  return t >= cipher->valid_from && t <= cipher->valid_until ? 0 : -1;
}

int transform_id_to_index(uint16_t id) {
  switch (id) {
    case TRANSFORM_ID_NULL: return TRANSOP_NULL_IDX;
    case TRANSFORM_ID_TWOFISH: return TRANSOP_TF_IDX;
    case TRANSFORM_ID_AESCBC: return TRANSOP_AESCBC_IDX;
    default: return -1;
  }
}

static bool slot_can_tx(transop *slot, time_t now) {
  if (!slot->tick) return false;
  return slot->tick(slot, now).can_tx != 0;
}

// kept: AES is asked before Twofish, so Twofish wins when both can send;
// when neither can, the slot in use stays (no fall-back to null).
uint32_t transop_select_tx(transop slots[TRANSOP_SLOTS], uint32_t current, time_t now) {
  // The null slot is ticked but its answer is dropped, so null is never switched to, only kept
  // when it is current.
  if (slots[TRANSOP_NULL_IDX].tick) slots[TRANSOP_NULL_IDX].tick(&slots[TRANSOP_NULL_IDX], now);
  uint32_t candidate = current;
  if (slot_can_tx(&slots[TRANSOP_AESCBC_IDX], now)) {
    QIV_TRACE(TRACE_DEBUG, "can_tx AESCBC (idx=%u)", TRANSOP_AESCBC_IDX);
    candidate = TRANSOP_AESCBC_IDX;
  }
  if (slot_can_tx(&slots[TRANSOP_TF_IDX], now)) {
    QIV_TRACE(TRACE_DEBUG, "can_tx TF (idx=%u)", TRANSOP_TF_IDX);
    candidate = TRANSOP_TF_IDX;
  }
  if (candidate != current) QIV_TRACE(TRACE_NORMAL, "Chose new tx_transop_idx=%u", candidate);
  return candidate;
}
