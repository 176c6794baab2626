// The AES-CBC slot: present so that transform id 3 has its slot, but no
// AES key can be set, so it never sends and decodes nothing.
#include <new>

#include "overlay/qiv.h"
#include "overlay/transop.h"

#define QIV_MODULE "transform_aes"

namespace {

int deinit_aes(transop *arg) {
  delete static_cast<uint32_t *>(arg->priv);
  arg->priv = nullptr;
  return 0;
}

int addspec_aes(transop *, const cipher_spec *) {
  QIV_TRACE(TRACE_DEBUG, "transop_addspec_aes AES not built into edge.\n");
  return -1;
}

transop_status tick_aes(transop *, time_t) { return transop_status{}; }

int code_aes(transop *, uint8_t *, size_t, const uint8_t *, size_t) { return -1; }

}  // namespace

int transop_aes_init(transop *ttt) {
  if (ttt->priv && ttt->deinit) ttt->deinit(ttt);
  *ttt = transop{};
  uint32_t *priv = new (std::nothrow) uint32_t(0);
  if (!priv) {
    QIV_TRACE(TRACE_ERROR, "Failed to allocate priv for aes");
    return 1;
  }
  ttt->priv = priv;
  ttt->transform_id = TRANSFORM_ID_AESCBC;
  ttt->deinit = deinit_aes;
  ttt->addspec = addspec_aes;
  ttt->tick = tick_aes;
  ttt->encode = code_aes;
  ttt->decode = code_aes;
  return 0;
}
