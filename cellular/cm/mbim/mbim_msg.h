// The MBIM message layer: building command messages, transaction ids, the
// fixed service identifiers, the status of a reply, the modem's last known
// MBIM states, names for the log and the verbose dump. No input or output.
//
// Every message handed to this layer holds at least its MessageLength
// bytes, and MessageLength is at least 12: the reader checks that before a
// message goes anywhere, and what we build holds it by construction. Every
// field behind the 12-byte header is checked against MessageLength.
#ifndef CELLULAR_CM_MBIM_MBIM_MSG_H
#define CELLULAR_CM_MBIM_MBIM_MSG_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "cellular/common/qmi_msg.h"

enum : uint32_t {
  MBIM_OPEN_MSG = 1,
  MBIM_CLOSE_MSG = 2,
  MBIM_COMMAND_MSG = 3,
  MBIM_HOST_ERROR_MSG = 4,
  MBIM_OPEN_DONE = 0x80000001,
  MBIM_CLOSE_DONE = 0x80000002,
  MBIM_COMMAND_DONE = 0x80000003,
  MBIM_FUNCTION_ERROR_MSG = 0x80000004,
  MBIM_INDICATE_STATUS_MSG = 0x80000007,
};

// BASIC_CONNECT CIDs.
enum : uint32_t {
  MBIM_CID_DEVICE_CAPS = 1,
  MBIM_CID_SUBSCRIBER_READY_STATUS = 2,
  MBIM_CID_RADIO_STATE = 3,
  MBIM_CID_REGISTER_STATE = 9,
  MBIM_CID_PACKET_SERVICE = 10,
  MBIM_CID_SIGNAL_STATE = 11,
  MBIM_CID_CONNECT = 12,
  MBIM_CID_IP_CONFIGURATION = 15,
  MBIM_CID_DEVICE_SERVICES = 16,
};
// BASIC_CONNECT_EXT.
constexpr uint32_t MBIM_CID_MS_VERSION = 15;

enum : uint32_t { MBIM_QUERY = 0, MBIM_SET = 1 };

constexpr size_t MBIM_HEADER_SIZE = 12;
// Offset of the information buffer in a command or command-done message,
// and in an indication.
constexpr size_t MBIM_COMMAND_INFO = 48;
constexpr size_t MBIM_INDICATION_INFO = 44;
// MaxControlTransfer announced in the open message; no message is larger.
constexpr size_t MBIM_MAX_MESSAGE = 4096;
// The combined value of an operation that got no reply at all.
constexpr int MBIM_NO_REPLY = 8888;

using mbim_uuid = uint8_t[16];
extern const mbim_uuid UUID_BASIC_CONNECT;
extern const mbim_uuid UUID_BASIC_CONNECT_EXT;
extern const mbim_uuid UUID_EXT_QMUX;
extern const mbim_uuid UUID_LIBMBIM_PROXY;
extern const mbim_uuid MBIM_CONTEXT_TYPE_INTERNET;

// Little-endian words, as in QMI.
inline uint32_t mbim_get32(const uint8_t *p) { return qmi_get32(p); }
inline void mbim_put32(uint8_t *p, uint32_t v) { qmi_put32(p, v); }
inline uint32_t mbim_msg_type(const uint8_t *m) { return mbim_get32(m); }
inline uint32_t mbim_msg_length(const uint8_t *m) { return mbim_get32(m + 4); }
inline uint32_t mbim_msg_tid(const uint8_t *m) { return mbim_get32(m + 8); }

// The process-wide transaction counter: the next id handed out.
extern uint32_t mbim_transaction_id;
uint32_t mbim_next_transaction_id(void);
// Ids run 1 to 0xFFFFFF: a message about to go out with 2^24 goes with 1
// and the counter goes on at 2. Called under the exchange's lock.
void mbim_wrap_transaction_id(uint8_t *msg);

// A new MBIM_COMMAND_MSG on BASIC_CONNECT of 48 + length bytes, or null.
// With a payload and a length the payload is copied and
// InformationBufferLength is set; without one the caller fills the
// buffer and sets the length itself.
uint8_t *mbim_compose_command(uint32_t cid, uint32_t command_type, const void *payload, uint32_t length);
// The open (16 bytes) and close (12 bytes) messages, ids from the counter.
uint8_t *mbim_compose_open(void);
uint8_t *mbim_compose_close(void);

// The status word of a reply; 0 for no reply or any other message.
uint32_t mbim_response_status(const uint8_t *reply);

// The information buffer of a command-done reply or an indication, when
// its header and InformationBufferLength fit in MessageLength.
bool mbim_info_buffer(const uint8_t *msg, const uint8_t **info, uint32_t *length);
// The service and CID of a command, command-done or indication message
// long enough to hold them.
bool mbim_service_cid(const uint8_t *msg, const uint8_t **service, uint32_t *cid);
// Word at offset of an information buffer; false beyond its end.
bool mbim_info_word(const uint8_t *info, uint32_t length, uint32_t offset, uint32_t *out);
// The UTF-16LE string whose (offset, size) pair sits at pair_at, as 8-bit
// text (the low byte of each unit) of at most out_size - 1 characters.
// An empty text when the pair is 0, false when it points outside.
bool mbim_info_string(const uint8_t *info, uint32_t length, uint32_t pair_at, char *out, size_t out_size);
// Writes text as UTF-16LE (every high byte 0) into out: 2 * strlen bytes.
void mbim_put_utf16(uint8_t *out, const char *text, size_t chars);

// 36-character lower-case text of a UUID into out (37 bytes).
void mbim_uuid_to_text(const uint8_t *uuid, char *out);
// The 16 bytes of a text form, any case; false when it is not one.
bool mbim_uuid_from_text(const char *text, uint8_t *uuid);

const char *mbim_msg_type_name(uint32_t v);
const char *mbim_ready_state_name(uint32_t v);
const char *mbim_register_state_name(uint32_t v);
const char *mbim_register_mode_name(uint32_t v);
const char *mbim_packet_service_state_name(uint32_t v);
const char *mbim_activation_state_name(uint32_t v);
const char *mbim_voice_call_state_name(uint32_t v);
const char *mbim_context_ip_type_name(uint32_t v);
const char *mbim_data_class_name(uint32_t v);
// Service name, or the UUID text (in a buffer of the calling thread).
const char *mbim_service_name(const uint8_t *uuid);
const char *mbim_command_name(const uint8_t *uuid, uint32_t cid);

// The MBIM states last reported by the modem: the current value, set from
// replies on main's thread, and the value last logged, which the reader
// compares indications with.
struct mbim_state_word {
  std::atomic<uint32_t> current{0};
  std::atomic<uint32_t> logged{0};
};
struct MBIM_STATUS {
  mbim_state_word ReadyState, RegisterState, PacketServiceState, ActivationState;
};
extern MBIM_STATUS mbim_status;
// Logs each state whose current value differs from the logged one and
// takes it as logged; the number of lines logged.
int mbim_log_state_changes(void);

// Logs the whole message when enabled. The password of a connect set is
// masked.
void mbim_dump(const uint8_t *msg, int enabled);

// The combined outcome of one exchange: the transport result first, else
// the reply's status, else MBIM_NO_REPLY when no reply came. On failure
// dumps the reply (when not verbose: the reader dumped it already), frees
// *request and *reply, logs "err=%d, Status=%d" with op and line, and
// returns the value: a time-out becomes -ETIMEDOUT, so that it never
// reads as a modem's refusal.
int mbim_outcome(const char *op, int line, int err, uint8_t **request, uint8_t **reply, int verbose);

#endif
