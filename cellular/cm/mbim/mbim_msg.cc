/*
 * Builds MBIM messages and takes them apart as little-endian words at fixed offsets in flat byte
 * buffers, and turns them into log text. The composers return zeroed heap buffers stamped from one
 * shared id counter; the caller owns them until it frees them or mbim_outcome does so on failure.
 * Reading goes in layers: type and length first, then the service or the information buffer, then
 * single words and strings inside it, each layer checking its bounds before it reads. The verbose
 * dump uses the same readers and first works out which bytes to mask. Modem states live in the
 * shared mbim_status, where a current and a logged value are compared to report changes.
 */
#include "cellular/cm/mbim/mbim_msg.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "cellular/common/cm_log.h"

namespace {

// Must stay byte for byte the same as UUID_BASIC_CONNECT below: commands are composed with that
// one and recognised with this one, and the password masking depends on the match.
constexpr uint8_t basic_connect[16] = {0xa2, 0x89, 0xcc, 0x33, 0xbc, 0xbb, 0x8b, 0x4f,
                                       0xb6, 0xb0, 0x13, 0x3e, 0xc2, 0xaa, 0xe6, 0xdf};

struct named {
  uint32_t value;
  const char *name;
};

// Linear search for an exact value; the first matching row wins, and the fallback covers values
// the table does not list.
const char *lookup(const named *table, size_t n, uint32_t v, const char *fallback) {
  for (size_t i = 0; i < n; i++)
    if (table[i].value == v) return table[i].name;
  return fallback;
}
// Pass the array itself: the row count comes from sizeof, which would be wrong for a pointer.
#define LOOKUP(table, v, fallback) lookup(table, sizeof(table) / sizeof(table[0]), v, fallback)

const named msg_types[] = {{1, "MBIM_OPEN_MSG"},
                           {2, "MBIM_CLOSE_MSG"},
                           {3, "MBIM_COMMAND_MSG"},
                           {4, "MBIM_HOST_ERROR_MSG"},
                           {0x80000001, "MBIM_OPEN_DONE"},
                           {0x80000002, "MBIM_CLOSE_DONE"},
                           {0x80000003, "MBIM_COMMAND_DONE"},
                           {0x80000004, "MBIM_FUNCTION_ERROR_MSG"},
                           {0x80000007, "MBIM_INDICATE_STATUS_MSG"}};
const named ready_states[] = {{0, "NotInitialized"}, {1, "Initialized"},  {2, "NotInserted"}, {3, "BadSim"},
                              {4, "Failure"},        {5, "NotActivated"}, {6, "DeviceLocked"}};
const named register_states[] = {{0, "Unknown"}, {1, "Deregistered"}, {2, "Searching"}, {3, "Home"},
                                 {4, "Roaming"}, {5, "Partner"},      {6, "Denied"}};
const named register_modes[] = {{0, "Unknown"}, {1, "Automatic"}, {2, "Manual"}};
const named packet_states[] = {{0, "Unknown"}, {1, "Attaching"}, {2, "Attached"}, {3, "Detaching"}, {4, "Detached"}};
const named activation_states[] = {
    {0, "Unknown"}, {1, "Activated"}, {2, "Activating"}, {3, "Deactivated"}, {4, "Deactivating"}};
const named voice_states[] = {{0, "None"}, {1, "InProgress"}, {2, "HangUp"}};
const named ip_types[] = {{0, "MBIMContextIPTypeDefault"},
                          {1, "MBIMContextIPTypeIPv4"},
                          {2, "MBIMContextIPTypeIPv6"},
                          {3, "MBIMContextIPTypeIPv4v6"},
                          {4, "MBIMContextIPTypeIPv4AndIPv6"}};
// The values are single bits, but lookup compares whole words, so a combination such as 0x60
// matches no row and gets the fallback.
const named data_classes[] = {
    {0, "None"},         {0x1, "GPRS"},           {0x2, "EDGE"},       {0x4, "UMTS"},       {0x8, "HSDPA"},
    {0x10, "HSUPA"},     {0x20, "LTE"},           {0x40, "5G_NSA"},    {0x80, "5G_SA"},     {0x10000, "1XRTT"},
    {0x20000, "1XEVDO"}, {0x40000, "1XEVDORevA"}, {0x80000, "1XEVDV"}, {0x100000, "3XRTT"}, {0x200000, "1XEVDORevB"},
    {0x400000, "UMB"},   {0x80000000, "Custom"}};

struct service_row {
  const char *name;
  const char *uuid;
};
// Letter case differs between rows, so mbim_service_name compares without regard to case.
const service_row services[] = {
    {"UUID_BASIC_CONNECT", "a289cc33-bcbb-8b4f-b6b0-133ec2aae6df"},
    {"UUID_BASIC_CONNECT_EXT", "3d01dcc5-fef5-4d05-0d3a-bef7058e9aaf"},
    {"UUID_SMS", "533fbeeb-14fe-4467-9f90-33a223e56c3f"},
    {"UUID_USSD", "e550a0c8-5e82-479e-82f7-10abf4c3351f"},
    {"UUID_PHONEBOOK", "4bf38476-1e6a-41db-b1d8-bed289c25bdb"},
    {"UUID_STK", "d8f20131-fcb5-4e17-8602-d6ed3816164c"},
    {"UUID_AUTH", "1d2b5ff7-0aa1-48b2-aa52-50f15767174e"},
    {"UUID_DSS", "c08a26dd-7718-4382-8482-6e0d583c4d0e"},
    {"uuid_ext_qmux", "d1a30bc2-f97a-6e43-bf65-c7e24fb0f0d3"},
    {"uuid_mshsd", "883b7c26-985f-43fa-9804-27d7fb80959c"},
    {"uuid_qmbe", "2d0c12c9-0e6a-495a-915c-8d174fe5d63c"},
    {"UUID_MSFWID", "e9f7dea2-feaf-4009-93ce-90a3694103b6"},
    {"uuid_atds", "5967bdcc-7fd2-49a2-9f5c-b2e70e527db3"},
    {"uuid_qdu", "6427015f-579d-48f5-8c54-f43ed1e76f83"},
    {"UUID_MS_UICC_LOW_LEVEL", "c2f6588e-f037-4bc9-8665-f4d44bd09367"},
    {"UUID_MS_SARControl", "68223D04-9F6C-4E0F-822D-28441FB72340"},
    {"UUID_VOICEEXTENSIONS", "8d8b9eba-37be-449b-8f1e-61cb034a702e"},
    {"UUID_LIBMBIM_PROXY", "838cf7fb-8d0d-4d7f-871e-d71dbefbb39b"},
};

// These three must be lower case: mbim_command_name compares them with strcmp against the
// lower-case text of mbim_uuid_to_text.
const char bc_text[] = "a289cc33-bcbb-8b4f-b6b0-133ec2aae6df";
const char bce_text[] = "3d01dcc5-fef5-4d05-0d3a-bef7058e9aaf";
const char uicc_text[] = "c2f6588e-f037-4bc9-8665-f4d44bd09367";
struct command_row {
  const char *uuid;
  uint32_t cid;
  const char *name;
};
// A CID is only unique within its service (CID 1 appears under all three), so a row is found by
// UUID and CID together. Numbers without a row, such as 17 and 18 of the first service, come out
// as "unknow".
const command_row commands[] = {
    {bc_text, 1, "MBIM_CID_DEVICE_CAPS"},
    {bc_text, 2, "MBIM_CID_SUBSCRIBER_READY_STATUS"},
    {bc_text, 3, "MBIM_CID_RADIO_STATE"},
    {bc_text, 4, "MBIM_CID_PIN"},
    {bc_text, 5, "MBIM_CID_PIN_LIS"},
    {bc_text, 6, "MBIM_CID_HOME_PROVIDER"},
    {bc_text, 7, "MBIM_CID_PREFERRED_PROVIDERS"},
    {bc_text, 8, "MBIM_CID_VISIBLE_PROVIDERS"},
    {bc_text, 9, "MBIM_CID_REGISTER_STATE"},
    {bc_text, 10, "MBIM_CID_PACKET_SERVICE"},
    {bc_text, 11, "MBIM_CID_SIGNAL_STATE"},
    {bc_text, 12, "MBIM_CID_CONNECT"},
    {bc_text, 13, "MBIM_CID_PROVISIONED_CONTEXTS"},
    {bc_text, 14, "MBIM_CID_SERVICE_ACTIVATION"},
    {bc_text, 15, "MBIM_CID_IP_CONFIGURATION"},
    {bc_text, 16, "MBIM_CID_DEVICE_SERVICES"},
    {bc_text, 19, "MBIM_CID_DEVICE_SERVICE_SUBSCRIBE_LIST"},
    {bc_text, 20, "MBIM_CID_PACKET_STATISTICS"},
    {bc_text, 21, "MBIM_CID_NETWORK_IDLE_HINT"},
    {bc_text, 22, "MBIM_CID_EMERGENCY_MODE"},
    {bc_text, 23, "MBIM_CID_IP_PACKET_FILTERS"},
    {bc_text, 24, "MBIM_CID_MULTICARRIER_PROVIDERS"},
    {bce_text, 1, "MBIM_CID_MS_PROVISIONED_CONTEXT_V2"},
    {bce_text, 2, "MBIM_CID_MS_NETWORK_BLACKLIST"},
    {bce_text, 3, "MBIM_CID_MS_LTE_ATTACH_CONFIG"},
    {bce_text, 4, "MBIM_CID_MS_LTE_ATTACH_STATUS"},
    {bce_text, 5, "MBIM_CID_MS_SYS_CAPS"},
    {bce_text, 6, "MBIM_CID_MS_DEVICE_CAPS_V2"},
    {bce_text, 7, "MBIM_CID_MS_DEVICE_SLOT_MAPPING"},
    {bce_text, 8, "MBIM_CID_MS_SLOT_INFO_STATUS"},
    {bce_text, 9, "MBIM_CID_MS_PCO"},
    {bce_text, 10, "MBIM_CID_MS_DEVICE_RESET"},
    {bce_text, 11, "MBIM_CID_MS_BASE_STATIONS_INFO"},
    {bce_text, 12, "MBIM_CID_MS_LOCATION_INFO_STATUS"},
    {bce_text, 13, "MBIM_CID_NOT_DEFINED"},
    {bce_text, 14, "MBIM_CID_MS_PIN_EX"},
    {bce_text, 15, "MBIM_CID_MS_VERSION"},
    {uicc_text, 1, "MBIM_CID_MS_UICC_ATR"},
    {uicc_text, 2, "MBIM_CID_MS_UICC_OPEN_CHANNEL"},
    {uicc_text, 3, "MBIM_CID_MS_UICC_CLOSE_CHANNEL"},
    {uicc_text, 4, "MBIM_CID_MS_UICC_APDU"},
    {uicc_text, 5, "MBIM_CID_MS_UICC_TERMINAL_CAPABILITY"},
    {uicc_text, 6, "MBIM_CID_MS_UICC_RESET"},
    {uicc_text, 7, "MBIM_CID_MS_APP_LIST"},
};

// Text buffers of the dump: only one thread dumps at a time (see
// mbim_dump's callers).
char *hex_line = nullptr;
// One direction character plus three characters per byte: the loop in mbim_dump fits the first
// 1364 bytes of a message and cuts the rest.
constexpr size_t HEX_LINE_SIZE = 4096;
// Shared scratch for the strings in dump_contents; text beyond 255 characters is cut.
char dump_text[256];

bool is_basic_connect(const uint8_t *uuid) { return memcmp(uuid, basic_connect, 16) == 0; }

// Bytes [from, to) of the information buffer of a connect set hold the
// password.
void password_span(const uint8_t *msg, size_t *from, size_t *to) {
  *from = *to = 0;
  // An empty span (both ends 0) means there is nothing to mask. It is the result for every message
  // that is not a connect set, and for a pair that is missing or points outside the buffer.
  const uint8_t *service, *info;
  uint32_t cid, length, type, off, size;
  if (mbim_msg_type(msg) != MBIM_COMMAND_MSG || !mbim_service_cid(msg, &service, &cid) || !is_basic_connect(service) ||
      cid != MBIM_CID_CONNECT || !mbim_info_buffer(msg, &info, &length))
    return;
  type = mbim_get32(msg + 40);
  // The offset and size of the password are the words at 24 and 28 of the information buffer; the
  // offset counts from the start of that buffer, hence the MBIM_COMMAND_INFO added below.
  if (type != MBIM_SET || !mbim_info_word(info, length, 24, &off) || !mbim_info_word(info, length, 28, &size)) return;
  // Subtracting instead of adding off + size keeps the test right when the sum would wrap. With
  // length 100 and off 90, a size of 10 passes and 20 does not.
  if (off > length || size > length - off) return;
  *from = MBIM_COMMAND_INFO + off;
  *to = *from + size;
}

// Logs the decoded fields of one BASIC_CONNECT information buffer; the caller has already checked
// the service, since the CIDs mean something else under another one. Fixed words are all fetched
// before the first line is logged, so a buffer too short for them logs nothing here.
void dump_contents(const char *d, const uint8_t *info, uint32_t len, uint32_t cid, bool indication) {
  uint32_t w[5];
  // Loads the first n words of the buffer into w and fails if one lies beyond the end; n must not
  // exceed the five elements of w.
  auto words = [&](unsigned n) {
    for (unsigned i = 0; i < n; i++)
      if (!mbim_info_word(info, len, 4 * i, &w[i])) return false;
    return true;
  };
  switch (cid) {
    case MBIM_CID_SUBSCRIBER_READY_STATUS: {
      uint32_t count;
      // The number count sits at 24, and the (offset, size) pairs of the numbers follow from 28,
      // eight bytes each.
      if (!words(1) || !mbim_info_word(info, len, 24, &count)) return;
      cm_log("%s ReadyState = %s\n", d, mbim_ready_state_name(w[0]));
      // A string pointing outside the buffer ends the case, but the lines logged before it stand.
      if (!mbim_info_string(info, len, 12, dump_text, sizeof(dump_text))) return;
      cm_log("%s SIMICCID = %s\n", d, dump_text);
      if (!mbim_info_string(info, len, 4, dump_text, sizeof(dump_text))) return;
      cm_log("%s SubscriberID = %s\n", d, dump_text);
      // The count comes from the message, so the buffer length bounds the loop too. With len 44
      // the pairs at 28 and 36 fit and a third does not, whatever count says. The 64-bit
      // arithmetic keeps a large index from wrapping.
      for (uint32_t i = 0; i < count && 28 + 8 * static_cast<uint64_t>(i) + 8 <= len; i++) {
        if (!mbim_info_string(info, len, 28 + 8 * i, dump_text, sizeof(dump_text))) return;
        cm_log("%s Number = %s\n", d, dump_text);
      }
      return;
    }
    case MBIM_CID_REGISTER_STATE:
      if (!words(3)) return;
      cm_log("%s NwError = %u\n", d, w[0]);
      cm_log("%s RegisterState = %s\n", d, mbim_register_state_name(w[1]));
      cm_log("%s RegisterMode = %s\n", d, mbim_register_mode_name(w[2]));
      return;
    case MBIM_CID_PACKET_SERVICE: {
      uint32_t up, down;
      // The speeds are 64-bit little-endian fields at 12 and 20, and these are their low words;
      // that is why the word at 16 is passed over.
      if (!words(3) || !mbim_info_word(info, len, 12, &up) || !mbim_info_word(info, len, 20, &down)) return;
      cm_log("%s NwError = %u\n", d, w[0]);
      cm_log("%s PacketServiceState = %s\n", d, mbim_packet_service_state_name(w[1]));
      cm_log("%s HighestAvailableDataClass = %s\n", d, mbim_data_class_name(w[2]));
      cm_log("%s UplinkSpeed = %ld\n", d, static_cast<long>(up));
      cm_log("%s DownlinkSpeed = %ld\n", d, static_cast<long>(down));
      return;
    }
    case MBIM_CID_CONNECT: {
      uint32_t nw;
      // The UUID at 16 to 31 is read straight from the buffer without a check of its own, so the
      // length has to be settled here first.
      if (!words(4) || len < 36 || !mbim_info_word(info, len, 32, &nw)) return;
      char uuid[37];
      mbim_uuid_to_text(info + 16, uuid);
      cm_log("%s SessionId = %u\n", d, w[0]);
      cm_log("%s ActivationState = %s (%u)\n", d, mbim_activation_state_name(w[1]), w[1]);
      cm_log("%s VoiceCallState = %s\n", d, mbim_voice_call_state_name(w[2]));
      cm_log("%s IPType = %s\n", d, mbim_context_ip_type_name(w[3]));
      cm_log("%s ContextType = %s\n", d, uuid);
      cm_log("%s NwError = %u\n", d, nw);
      return;
    }
    case MBIM_CID_SIGNAL_STATE:
      // Only indications have their signal values logged; the reply to a command stops at the
      // header lines from mbim_dump.
      if (!indication || !words(5)) return;
      cm_log("%s Rssi = %u\n", d, w[0]);
      cm_log("%s ErrorRate = %u\n", d, w[1]);
      cm_log("%s SignalStrengthInterval = %u\n", d, w[2]);
      cm_log("%s RssiThreshold = %u\n", d, w[3]);
      cm_log("%s ErrorRateThreshold = %u\n", d, w[4]);
      return;
    default: return;
  }
}

void dump_service_lines(const char *d, const uint8_t *msg) {
  const uint8_t *service;
  uint32_t cid;
  if (!mbim_service_cid(msg, &service, &cid)) return;
  char uuid[37];
  mbim_uuid_to_text(service, uuid);
  cm_log("%s DeviceServiceId = %s (%s)\n", d, mbim_service_name(service), uuid);
  cm_log("%s CID = %s (%u)\n", d, mbim_command_name(service, cid), cid);
}

}  // namespace

// The bytes stand in the same order as in the text form, with no swapping, so they can be copied
// into a message as they are.
const mbim_uuid UUID_BASIC_CONNECT = {0xa2, 0x89, 0xcc, 0x33, 0xbc, 0xbb, 0x8b, 0x4f,
                                      0xb6, 0xb0, 0x13, 0x3e, 0xc2, 0xaa, 0xe6, 0xdf};
const mbim_uuid UUID_BASIC_CONNECT_EXT = {0x3d, 0x01, 0xdc, 0xc5, 0xfe, 0xf5, 0x4d, 0x05,
                                          0x0d, 0x3a, 0xbe, 0xf7, 0x05, 0x8e, 0x9a, 0xaf};
const mbim_uuid UUID_EXT_QMUX = {0xd1, 0xa3, 0x0b, 0xc2, 0xf9, 0x7a, 0x6e, 0x43,
                                 0xbf, 0x65, 0xc7, 0xe2, 0x4f, 0xb0, 0xf0, 0xd3};
const mbim_uuid UUID_LIBMBIM_PROXY = {0x83, 0x8c, 0xf7, 0xfb, 0x8d, 0x0d, 0x4d, 0x7f,
                                      0x87, 0x1e, 0xd7, 0x1d, 0xbe, 0xfb, 0xb3, 0x9b};
const mbim_uuid MBIM_CONTEXT_TYPE_INTERNET = {0x7E, 0x5E, 0x2A, 0x7E, 0x4E, 0x6F, 0x72, 0x72,
                                              0x73, 0x6B, 0x65, 0x6E, 0x7E, 0x5E, 0x2A, 0x7E};

uint32_t mbim_transaction_id = 1;
MBIM_STATUS mbim_status;

uint32_t mbim_next_transaction_id(void) { return mbim_transaction_id++; }

void mbim_wrap_transaction_id(uint8_t *msg) {
  // The id was stamped when the message was composed, so it is patched in the finished buffer. The
  // counter goes to 2 because this message has just taken 1.
  if (mbim_msg_tid(msg) == 0x1000000) {
    mbim_put32(msg + 8, 1);
    mbim_transaction_id = 2;
  }
}

uint8_t *mbim_compose_command(uint32_t cid, uint32_t command_type, const void *payload, uint32_t length) {
  // Checked before the addition, so that MBIM_COMMAND_INFO + length can neither wrap nor ask for a
  // huge block.
  if (length > MBIM_MAX_MESSAGE) return nullptr;
  // Zeroed memory matters: when no payload is copied, InformationBufferLength stays 0 until the
  // caller sets it.
  uint8_t *m = static_cast<uint8_t *>(calloc(1, MBIM_COMMAND_INFO + length));
  if (!m) return nullptr;
  mbim_put32(m, MBIM_COMMAND_MSG);
  mbim_put32(m + 4, static_cast<uint32_t>(MBIM_COMMAND_INFO + length));
  mbim_put32(m + 8, mbim_next_transaction_id());
  // Fragment header: one fragment in total, and this is number 0.
  mbim_put32(m + 12, 1);
  mbim_put32(m + 16, 0);
  memcpy(m + 20, UUID_BASIC_CONNECT, 16);
  mbim_put32(m + 36, cid);
  mbim_put32(m + 40, command_type);
  if (payload && length) {
    mbim_put32(m + 44, length);
    memcpy(m + MBIM_COMMAND_INFO, payload, length);
  }
  return m;
}

uint8_t *mbim_compose_open(void) {
  uint8_t *m = static_cast<uint8_t *>(calloc(1, 16));
  if (!m) return nullptr;
  mbim_put32(m, MBIM_OPEN_MSG);
  mbim_put32(m + 4, 16);
  mbim_put32(m + 8, mbim_next_transaction_id());
  mbim_put32(m + 12, static_cast<uint32_t>(MBIM_MAX_MESSAGE));
  return m;
}

uint8_t *mbim_compose_close(void) {
  uint8_t *m = static_cast<uint8_t *>(calloc(1, 12));
  if (!m) return nullptr;
  mbim_put32(m, MBIM_CLOSE_MSG);
  mbim_put32(m + 4, 12);
  mbim_put32(m + 8, mbim_next_transaction_id());
  return m;
}

// A reply too short to hold its status word also gives 0, so 0 alone does not prove success;
// mbim_outcome tells the missing reply apart by its pointer.
uint32_t mbim_response_status(const uint8_t *reply) {
  if (!reply) return 0;
  uint32_t len = mbim_msg_length(reply);
  switch (mbim_msg_type(reply)) {
    case MBIM_OPEN_DONE:
    case MBIM_CLOSE_DONE:
    // The status follows the 12-byte header directly.
    case MBIM_FUNCTION_ERROR_MSG: return len >= 16 ? mbim_get32(reply + 12) : 0;
    // Here the status comes after the header (12), the fragment words (8), the service UUID (16)
    // and the CID (4), which puts it at 40.
    case MBIM_COMMAND_DONE: return len >= 44 ? mbim_get32(reply + 40) : 0;
    default: return 0;
  }
}

// The three accepted types share one layout up to the CID. On success service points into msg and
// lives only as long as it does; on failure neither output is written.
bool mbim_service_cid(const uint8_t *msg, const uint8_t **service, uint32_t *cid) {
  uint32_t type = mbim_msg_type(msg);
  if (type != MBIM_COMMAND_MSG && type != MBIM_COMMAND_DONE && type != MBIM_INDICATE_STATUS_MSG) return false;
  // The CID is the last field needed and ends at byte 40.
  if (mbim_msg_length(msg) < 40) return false;
  *service = msg + 20;
  *cid = mbim_get32(msg + 36);
  return true;
}

// Finds the buffer without copying it: info points into msg. An indication has no word at 40 for a
// status or command type, so its length word and buffer sit four bytes earlier than in a command.
bool mbim_info_buffer(const uint8_t *msg, const uint8_t **info, uint32_t *length) {
  uint32_t type = mbim_msg_type(msg), total = mbim_msg_length(msg);
  size_t at, len_at;
  if (type == MBIM_COMMAND_DONE || type == MBIM_COMMAND_MSG) {
    at = MBIM_COMMAND_INFO;
    len_at = 44;
  } else if (type == MBIM_INDICATE_STATUS_MSG) {
    at = MBIM_INDICATION_INFO;
    len_at = 40;
  } else {
    return false;
  }
  // The length word ends exactly where the buffer starts, so this one test covers reading it and
  // also keeps total - at below from wrapping.
  if (total < at) return false;
  uint32_t n = mbim_get32(msg + len_at);
  // A command-done message of 60 bytes can declare at most 12 bytes of information; a larger claim
  // is rejected rather than cut.
  if (n > total - at) return false;
  *info = msg + at;
  *length = n;
  return true;
}

bool mbim_info_word(const uint8_t *info, uint32_t length, uint32_t offset, uint32_t *out) {
  // The first test keeps length - 4 from wrapping, and comparing against it avoids adding to
  // offset. For length 36, offset 32 is the last one accepted.
  if (length < 4 || offset > length - 4) return false;
  *out = mbim_get32(info + offset);
  return true;
}

// Cutting a long text to fit out still counts as success. With an out_size of at least 1, out is a
// terminated string on every return, including failure.
bool mbim_info_string(const uint8_t *info, uint32_t length, uint32_t pair_at, char *out, size_t out_size) {
  uint32_t off, size;
  if (out_size) out[0] = 0;
  if (!mbim_info_word(info, length, pair_at, &off) || !mbim_info_word(info, length, pair_at + 4, &size)) return false;
  // With size 0 the offset is not looked at, so any offset is accepted for an empty text.
  if (size == 0) return true;
  if (off > length || size > length - off) return false;
  size_t n = 0;
  // Takes whole two-byte units, so an odd last byte is ignored, and leaves room for the
  // terminator. A size of 600 into 256 bytes yields 255 characters.
  for (uint32_t i = 0; i + 1 < size && n + 1 < out_size; i += 2) {
    char c = static_cast<char>(info[off + i]);
    // A unit whose low byte is 0 ends the text early, even if size covers more.
    if (c == 0) break;
    out[n++] = c;
  }
  if (out_size) out[n] = 0;
  return true;
}

// Each byte of text becomes one unit, with no UTF-8 decoding: "ab" gives 61 00 62 00. No
// terminator is written, and out must hold 2 * chars bytes.
void mbim_put_utf16(uint8_t *out, const char *text, size_t chars) {
  for (size_t i = 0; i < chars; i++) {
    out[2 * i] = static_cast<uint8_t>(text[i]);
    out[2 * i + 1] = 0;
  }
}

void mbim_uuid_to_text(const uint8_t *u, char *out) {
  // 37 is 32 hex digits, four hyphens and the terminator.
  snprintf(out, 37, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1], u[2], u[3],
           u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
}

// The bytes are written as they are parsed, so uuid may be partly overwritten when this returns
// false.
bool mbim_uuid_from_text(const char *text, uint8_t *uuid) {
  if (!text || strlen(text) != 36) return false;
  size_t at = 0;
  for (int i = 0; i < 16; i++) {
    // The hyphens sit at these positions of the text, just before bytes 4, 6, 8 and 10. A hyphen
    // anywhere else fails as a hex digit below.
    if (at == 8 || at == 13 || at == 18 || at == 23) {
      if (text[at] != '-') return false;
      at++;
    }
    int v = 0;
    for (int k = 0; k < 2; k++) {
      char c = text[at++];
      int d = isdigit(static_cast<unsigned char>(c)) ? c - '0'
              : (c >= 'a' && c <= 'f')               ? c - 'a' + 10
              : (c >= 'A' && c <= 'F')               ? c - 'A' + 10
                                                     : -1;
      if (d < 0) return false;
      // The high digit comes first: "a2" becomes 10 * 16 + 2 = 162.
      v = v * 16 + d;
    }
    uuid[i] = static_cast<uint8_t>(v);
  }
  return true;
}

const char *mbim_msg_type_name(uint32_t v) { return LOOKUP(msg_types, v, "MBIMMSGTypeUnknow"); }
const char *mbim_ready_state_name(uint32_t v) { return LOOKUP(ready_states, v, "Undefined"); }
const char *mbim_register_state_name(uint32_t v) { return LOOKUP(register_states, v, "Undefined"); }
const char *mbim_register_mode_name(uint32_t v) { return LOOKUP(register_modes, v, "Undefined"); }
const char *mbim_packet_service_state_name(uint32_t v) { return LOOKUP(packet_states, v, "Undefined"); }
const char *mbim_activation_state_name(uint32_t v) { return LOOKUP(activation_states, v, "Undefined"); }
const char *mbim_voice_call_state_name(uint32_t v) { return LOOKUP(voice_states, v, "Undefined"); }
const char *mbim_context_ip_type_name(uint32_t v) { return LOOKUP(ip_types, v, "MBIMContextIPTypeUnknow"); }
const char *mbim_data_class_name(uint32_t v) { return LOOKUP(data_classes, v, "Unknow"); }

const char *mbim_service_name(const uint8_t *uuid) {
  // Each call rewrites this buffer, so a returned UUID text holds only until the same thread calls
  // again; names from the table stay valid.
  static thread_local char text[37];
  mbim_uuid_to_text(uuid, text);
  for (const service_row &r : services)
    if (strcasecmp(r.uuid, text) == 0) return r.name;
  return text;
}

const char *mbim_command_name(const uint8_t *uuid, uint32_t cid) {
  char text[37];
  mbim_uuid_to_text(uuid, text);
  for (const command_row &r : commands)
    if (r.cid == cid && strcmp(r.uuid, text) == 0) return r.name;
  return "unknow";
}

// One row ties each state word to its format and its name function, so a new state needs only a
// new row.
int mbim_log_state_changes(void) {
  struct row {
    mbim_state_word *w;
    const char *format;
    const char *(*name)(uint32_t);
  } rows[] = {
      {&mbim_status.ReadyState, "SubscriberReadyState %s -> %s \n", mbim_ready_state_name},
      {&mbim_status.RegisterState, "RegisterState %s -> %s \n", mbim_register_state_name},
      {&mbim_status.PacketServiceState, "PacketServiceState %s -> %s \n", mbim_packet_service_state_name},
      {&mbim_status.ActivationState, "ActivationState %s -> %s \n", mbim_activation_state_name},
  };
  int n = 0;
  for (const row &r : rows) {
    // Each value is loaded once, so the value logged is the one stored as logged below. If current
    // changes in between, the next call still sees a difference.
    uint32_t cur = r.w->current.load(), old = r.w->logged.load();
    if (cur == old) continue;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // With logged 2 and current 3, the register row gives "RegisterState Searching -> Home". The
    // format is one of the literals above, which is why the warning is silenced.
    cm_log(r.format, r.name(old), r.name(cur));
#pragma GCC diagnostic pop
    r.w->logged.store(cur);
    n++;
  }
  return n;
}

void mbim_dump(const uint8_t *msg, int enabled) {
  if (!enabled || !msg) return;
  const uint32_t type = mbim_msg_type(msg), total = mbim_msg_length(msg);
  // Bit 31 of the type marks messages from the modem, shown as "<"; those from the host get ">".
  const char *d = (type & 0x80000000U) ? "<" : ">";
  // Allocated on first use and kept for later dumps. If that fails, only the hex line is left out
  // and the decoded lines still follow.
  if (!hex_line) hex_line = static_cast<char *>(malloc(HEX_LINE_SIZE));
  if (hex_line) {
    size_t from, to;
    // Has to run before the hex loop, as the span decides which bytes are printed.
    password_span(msg, &from, &to);
    size_t at = static_cast<size_t>(snprintf(hex_line, HEX_LINE_SIZE, "%s", d));
    // Each step writes three characters and a terminator, hence the four bytes of room required.
    for (uint32_t i = 0; i < total && at + 4 <= HEX_LINE_SIZE; i++) {
      // Masked bytes take the same three characters as the others, so the position of every later
      // byte can still be counted.
      if (i >= from && i < to)
        memcpy(hex_line + at, "**:", 4);
      else
        snprintf(hex_line + at, 4, "%02X:", msg[i]);
      at += 3;
    }
    cm_log("%s\n", hex_line);
  }
  cm_log("%s Header:\n", d);
  cm_log("%s MessageLength = %u\n", d, total);
  cm_log("%s MessageType =  %s (0x%08x)\n", d, mbim_msg_type_name(type), type);
  cm_log("%s TransactionId = %u\n", d, mbim_msg_tid(msg));
  cm_log("%s Contents:\n", d);
  const uint8_t *info = nullptr, *service = nullptr;
  uint32_t len = 0, cid = 0, w;
  switch (type) {
    case MBIM_OPEN_MSG:
      if (total >= 16) cm_log("%s MaxControlTransfer = %u\n", d, mbim_get32(msg + 12));
      break;
    case MBIM_COMMAND_MSG:
      // A command needs all 48 bytes before its buffer, because the words at 40 and 44 are read
      // directly below.
      if (!mbim_service_cid(msg, &service, &cid) || total < 48) break;
      dump_service_lines(d, msg);
      cm_log("%s CommandType = %s (%u)\n", d, mbim_get32(msg + 40) ? "set" : "query", mbim_get32(msg + 40));
      cm_log("%s InformationBufferLength = %u\n", d, mbim_get32(msg + 44));
      // For these two CIDs the first word of the buffer is the session id. No other content of a
      // command is decoded, so the strings of a connect set do not appear as text.
      if (is_basic_connect(service) && (cid == MBIM_CID_CONNECT || cid == MBIM_CID_IP_CONFIGURATION) &&
          mbim_info_buffer(msg, &info, &len) && mbim_info_word(info, len, 0, &w))
        cm_log("%s SessionId = %u\n", d, w);
      break;
    case MBIM_OPEN_DONE:
    case MBIM_CLOSE_DONE:
      if (total >= 16) cm_log("%s Status = %u\n", d, mbim_get32(msg + 12));
      break;
    case MBIM_COMMAND_DONE:
      if (!mbim_service_cid(msg, &service, &cid) || total < 48) break;
      dump_service_lines(d, msg);
      cm_log("%s Status = %u\n", d, mbim_get32(msg + 40));
      cm_log("%s InformationBufferLength = %u\n", d, mbim_get32(msg + 44));
      // Contents are decoded only for BASIC_CONNECT, whose CIDs dump_contents switches on; an
      // empty buffer, as in many replies to a set, has nothing to show.
      if (is_basic_connect(service) && mbim_info_buffer(msg, &info, &len) && len)
        dump_contents(d, info, len, cid, false);
      break;
    case MBIM_FUNCTION_ERROR_MSG:
      if (total >= 16) cm_log("%s ErrorStatusCode = %u\n", d, mbim_get32(msg + 12));
      break;
    case MBIM_INDICATE_STATUS_MSG:
      // An indication has no status word, so 44 bytes are enough and its length word is at 40.
      if (!mbim_service_cid(msg, &service, &cid) || total < 44) break;
      dump_service_lines(d, msg);
      cm_log("%s InformationBufferLength = %u\n", d, mbim_get32(msg + 40));
      if (is_basic_connect(service) && mbim_info_buffer(msg, &info, &len) && len)
        dump_contents(d, info, len, cid, true);
      break;
    default: break;
  }
}

int mbim_outcome(const char *op, int line, int err, uint8_t **request, uint8_t **reply, int verbose) {
  // Read now, because the reply may be freed below; a null reply gives 0.
  int status = static_cast<int>(mbim_response_status(*reply));
  // With err 0, a reply of status 2 gives 2, a reply of status 0 gives 0, and no reply gives
  // MBIM_NO_REPLY. A non-zero err hides whatever the reply says.
  int value = err ? err : status ? status : !*reply ? MBIM_NO_REPLY : 0;
  // On success nothing is freed: both messages stay with the caller, who still has to read the
  // reply and release them.
  if (value == 0) return 0;
  if (*reply) mbim_dump(*reply, !verbose);
  // Both pointers are cleared after the free, so a caller that frees them again on its own error
  // path does no harm.
  free(*request);
  *request = nullptr;
  free(*reply);
  *reply = nullptr;
  cm_log("%s:%d err=%d, Status=%d\n", op, line, err, status);
  // The sign keeps a time-out apart from a modem status that happens to have the same number as
  // ETIMEDOUT, which stays positive.
  return err == ETIMEDOUT ? -ETIMEDOUT : value;
}
