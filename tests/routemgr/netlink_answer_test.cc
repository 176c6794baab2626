// Which answers end an exchange on the command channel: only one sent to
// our own port id for a sequence number of the exchange, and of those only
// the last request's; errors of earlier requests are logged and reading
// goes on.
#include <errno.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "routemgr/netlink.h"
#include "shell/log.h"

namespace {

// OURS becomes the channel's port id before each walk, while OTHER appears only in message
// headers, so the port id alone decides the cases that use it.
constexpr uint32_t OURS = 4242, OTHER = 4243;

struct answer {
  uint16_t type;  // NLMSG_ERROR or NLMSG_DONE
  uint32_t seq, pid;
  int32_t error;  // NLMSG_ERROR: 0 for an acknowledgement
};

// Packs the answers back to back as one received datagram. An error takes 16 + 4 + 16 = 36 bytes
// and a dump's end 16 + 4 = 20, both multiples of four, so the next header is aligned without
// padding.
std::vector<uint8_t> datagram(const std::vector<answer> &answers) {
  std::vector<uint8_t> out;
  for (const auto &a : answers) {
    struct nlmsghdr h = {};
    h.nlmsg_type = a.type;
    h.nlmsg_seq = a.seq;
    h.nlmsg_pid = a.pid;
    std::vector<uint8_t> body(sizeof(int32_t));
    memcpy(body.data(), &a.error, sizeof a.error);
    // An error carries the header of the request it answers after the code. The type set here is
    // where the expected log text gets RTM_NEWROUTE(24).
    if (a.type == NLMSG_ERROR) {
      struct nlmsghdr orig = {};
      orig.nlmsg_len = 28;
      orig.nlmsg_type = RTM_NEWROUTE;
      orig.nlmsg_seq = a.seq;
      orig.nlmsg_pid = a.pid;
      body.resize(sizeof(int32_t) + sizeof orig);
      memcpy(body.data() + sizeof(int32_t), &orig, sizeof orig);
    }
    h.nlmsg_len = static_cast<uint32_t>(sizeof h + body.size());
    size_t at = out.size();
    out.resize(at + h.nlmsg_len);
    memcpy(out.data() + at, &h, sizeof h);
    memcpy(out.data() + at + sizeof h, body.data(), body.size());
  }
  return out;
}

// Handler for messages that are not answers. The datagrams here hold only errors and dump ends, so
// it has nothing to do.
int no_data(const struct sockaddr_nl *, const struct nl_msg *) { return 0; }

// The logger writes through this same stream, so its buffered text is flushed before reading from
// the start. The stream is left at its end.
std::string read_all(FILE *f) {
  fflush(f);
  rewind(f);
  std::string s;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// The exchange covers sequence numbers 8 to 10. Numbers 7 and 11 lie just outside it, 8 and 9
// belong to earlier requests, and only 10 can end it.
TEST(NetlinkAnswers, OnlyOursForTheLastRequestEndTheExchange) {
  const uint16_t ERR = NLMSG_ERROR, DONE = NLMSG_DONE;
  struct {
    const char *what;
    std::vector<answer> answers;
    bool ends;
    int result;
    const char *logged;  // the error line's tail, or "" for none
  } cases[] = {
      {"the last request's acknowledgement", {{ERR, 10, OURS, 0}}, true, 0, ""},
      {"an acknowledgement to another port id", {{ERR, 10, OTHER, 0}}, false, 0, ""},
      {"an acknowledgement of a number before the exchange", {{ERR, 7, OURS, 0}}, false, 0, ""},
      {"an acknowledgement of a number after the exchange", {{ERR, 11, OURS, 0}}, false, 0, ""},
      {"an earlier request's acknowledgement", {{ERR, 9, OURS, 0}}, false, 0, ""},
      {"a foreign acknowledgement, then ours", {{ERR, 10, OTHER, 0}, {ERR, 10, OURS, 0}}, true, 0, ""},
      {"the last request's error", {{ERR, 10, OURS, -EEXIST}}, true, -1, "File exists, type=RTM_NEWROUTE(24), seq=10"},
      {"an earlier request's error, then the acknowledgement",
       {{ERR, 9, OURS, -ESRCH}, {ERR, 10, OURS, 0}},
       true,
       0,
       "No such process, type=RTM_NEWROUTE(24), seq=9"},
      {"an error to another port id", {{ERR, 10, OTHER, -EEXIST}}, false, 0, ""},
      {"a dump's end to another port id", {{DONE, 10, OTHER, 0}}, false, 0, ""},
      {"a dump's end of an earlier number", {{DONE, 8, OURS, 0}}, false, 0, ""},
      {"our dump's end", {{DONE, 10, OURS, 0}}, true, 0, ""},
  };
  FILE *log = tmpfile();
  ASSERT_NE(log, nullptr);
  olog_default = openolog("answers", OLOG_DEST_FILE, OLOG_PROTO_ORMEL, 0, 0);
  olog_default->file = log;
  olog_default->max_priority = LOG_INFO;
  struct sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Emptying the file does not move the stream's position. Without the rewind the next log line
    // would land at the old offset, behind a gap of zero bytes.
    ASSERT_EQ(ftruncate(fileno(log), 0), 0);
    rewind(log);
    // The channel is global, so its state is set anew for each case and none depends on what an
    // earlier walk left.
    netlink_cmd.snl.nl_pid = OURS;
    netlink_cmd.wait_first = 8;
    netlink_cmd.seq = 10;
    auto buf = datagram(c.answers);
    // Starts at 0, so a case that expects 0 without an end checks that the walk reported no
    // failure.
    int result = 0;
    EXPECT_EQ(nl_walk_datagram(no_data, &netlink_cmd, &kernel, buf.data(), buf.size(), 0, &result), c.ends);
    EXPECT_EQ(result, c.result);
    std::string logged = read_all(log);
    // The expected line ends in pid=4242, which is OURS. An empty tail demands an empty log, so an
    // error to another port id must not be logged either.
    if (*c.logged)
      EXPECT_NE(logged.find(std::string("netlink-cmd error: ") + c.logged + ", pid=4242"), std::string::npos) << logged;
    else
      EXPECT_EQ(logged, "");
  }
  // The logger lets go of the stream before it is closed, or a later message would be written to a
  // closed file.
  olog_default->file = nullptr;
  fclose(log);
  netlink_cmd.wait_first = 0;
}

// With nothing awaited (the listening channel, or between exchanges) no
// answer ends a reading.
TEST(NetlinkAnswers, NothingAwaitedNothingEnds) {
  struct sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  netlink_cmd.snl.nl_pid = OURS;
  netlink_cmd.seq = 10;
  // The two answers below carry our port id and the last sequence number, and each would end an
  // exchange in the test above. Only this zero makes the difference.
  netlink_cmd.wait_first = 0;
  auto buf = datagram({{NLMSG_ERROR, 10, OURS, 0}, {NLMSG_DONE, 10, OURS, 0}});
  int result = 0;
  EXPECT_FALSE(nl_walk_datagram(no_data, &netlink_cmd, &kernel, buf.data(), buf.size(), 0, &result));
  EXPECT_EQ(result, 0);
}

}  // namespace
