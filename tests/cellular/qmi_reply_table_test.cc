// One table of answers read by both managers: the shared decoding, and
// what harvon-CM and each legacy edition make of it (capability names,
// the CDMA flag, the SIM state without a card-status TLV, the MTU).
#include <gtest/gtest.h>
#include <string.h>

#include "cellular/cm/qmi/qmi_replies.h"
#include "cellular/legacy/legacy.h"
#include "cellular/legacy/legacy_requests.h"
#include "tests/cellular/qmi_reply_table.h"

namespace {

using namespace replytable;

// The edition in force for the legacy mapping, restored afterwards.
struct EditionScope {
  explicit EditionScope(const legacy::legacy_edition &e) : saved(legacy::edition) { legacy::edition = &e; }
  ~EditionScope() { legacy::edition = saved; }
  const legacy::legacy_edition *saved;
};

int legacy_decode(const Registration &a, registration_record *r) {
  return a.kind == Kind::SYS_INFO ? qmi_decode_sys_info(a.msg.data(), a.msg.size(), &legacy::legacy_sys_info, r)
                                  : qmi_decode_serving_system(a.msg.data(), a.msg.size(), r);
}

TEST(QmiReplyTable, RegistrationAsEachManagerReadsIt) {
  for (const Registration &a : registration_answers()) {
    SCOPED_TRACE(a.name);
    registration_reply h;
    int rc = a.kind == Kind::SYS_INFO ? qmi_reply_sys_info(a.msg.data(), a.msg.size(), &h)
                                      : qmi_reply_serving_system(a.msg.data(), a.msg.size(), &h);
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(h.data_cap, a.harvon);
    EXPECT_EQ(h.attached, a.attached);
    EXPECT_EQ(h.cdma_network, a.harvon_cdma);
    struct {
      const legacy::legacy_edition *e;
      const char *name;
    } editions[] = {
        {&legacy::pathiro_edition, a.pathiro}, {&legacy::drelko_edition, a.drelko}, {&legacy::sovan_edition, a.drelko}};
    for (const auto &ed : editions) {
      SCOPED_TRACE(ed.e->banner);
      EditionScope scope(*ed.e);
      registration_record r;
      ASSERT_EQ(legacy_decode(a, &r), 0);
      EXPECT_STREQ(legacy::registration_name(&r), ed.name);
      EXPECT_EQ(r.attached, a.attached);
      EXPECT_EQ(r.cdma_network, a.legacy_cdma);
    }
  }
}

// The valid answers of the table decode alike for every manager, and any
// byte cut off the end is refused by all.
TEST(QmiReplyTable, LegacyRefusesWhatHarvonRefuses) {
  for (const Registration &a : registration_answers()) {
    SCOPED_TRACE(a.name);
    registration_reply h;
    registration_record r;
    Bytes cut(a.msg.begin(), a.msg.end() - 1);
    cut[11]--;
    cut[1]--;
    int hrc = a.kind == Kind::SYS_INFO ? qmi_reply_sys_info(cut.data(), cut.size(), &h)
                                       : qmi_reply_serving_system(cut.data(), cut.size(), &h);
    EXPECT_EQ(hrc, -1);
    EXPECT_EQ(legacy_decode(Registration{a.name, a.kind, cut, "", "", "", 0, 0, 0}, &r), -1);
  }
}

TEST(QmiReplyTable, CardStatusWithoutItsTlv) {
  Bytes msg = answer(0x2F, {});
  int harvon = -1;
  ASSERT_EQ(qmi_reply_card_status(msg.data(), msg.size(), &harvon), 0);
  EXPECT_EQ(harvon, SIM_PIN);
  struct {
    const legacy::legacy_edition *e;
    SIMStatus want;
  } cases[] = {
      {&legacy::pathiro_edition, SIM_PIN}, {&legacy::drelko_edition, SIM_ABSENT}, {&legacy::sovan_edition, SIM_ABSENT}};
  for (const auto &c : cases) {
    EditionScope scope(*c.e);
    card_status_reply card;
    ASSERT_EQ(qmi_decode_card_status(msg.data(), msg.size(), &card), 0);
    EXPECT_EQ(legacy::card_sim_status(&card), c.want) << c.e->banner;
  }
}

// An IPv6 answer with the MTU and a P-CSCF server: harvon-CM keeps the
// MTU for the family asked and the server; the legacy sets the MTU of
// both records and keeps no server.
TEST(QmiReplyTable, RuntimeSettingsMtuAndPcscf) {
  Bytes msg =
      answer(0x2D, {{0x25, zeros(17, {{0, 0x20}, {16, 64}})}, {0x29, {0x78, 0x05, 0, 0}}, {0x23, {1, 9, 0, 0, 10}}});
  CM_PROFILE h;
  memset(&h, 0, sizeof(h));
  ASSERT_EQ(qmi_reply_runtime_settings(msg.data(), msg.size(), 6, &h), 0);
  EXPECT_EQ(h.ipv6.Mtu, 1400u);
  EXPECT_EQ(h.ipv4.Mtu, 0u);
  EXPECT_EQ(h.pcscf_ipv4[0], 0x0A000009u);
  EXPECT_EQ(h.ipv6.PrefixLength, 64);
  legacy::CM_PROFILE l;
  memset(&l, 0, sizeof(l));
  runtime_settings_reply r;
  ASSERT_EQ(qmi_decode_runtime_settings(msg.data(), msg.size(), &r), 0);
  legacy::take_runtime_settings(&r, &l);
  EXPECT_EQ(l.ipv6.Mtu, 1400u);
  EXPECT_EQ(l.ipv4.Mtu, 1400u);
  EXPECT_EQ(l.ipv6.PrefixLength, 64);
  EXPECT_EQ(l.ipv6.Address[0], 0x20);
}

}  // namespace
