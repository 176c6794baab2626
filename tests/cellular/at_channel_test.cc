// The AT channel against a scripted peer: how lines are sorted into
// replies and unsolicited results, the send results, the line limits, and
// the tokenizer over the reply forms.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cellular/cm/at/at_channel.h"
#include "cellular/cm/at/at_tok.h"
#include "cellular/common/qmi_exchange.h"
#include "tests/cellular/at_peer.h"
#include "tests/cellular/capture.h"

namespace {

// Drives the channel over a socket pair whose far end is an AtPeer thread. Text from the peer is
// read on the channel's reader thread, which passes lines that belong to no reply to record(),
// while the sender on the test thread gets its result and an at_response. Because the two sides
// run apart, tests poll with wait_for before they compare what was seen. The fixture clears the
// shared state and opens the channel before each of its tests; the plain tests that need a channel
// open and close their own. The tokenizer tests work on strings alone.
std::mutex seen_mu;
// Written on the reader thread and read on the test thread, so each access holds seen_mu.
std::vector<std::string> seen;  // "line" or "line|pdu"
// 1 stands for "not sent yet"; the send results met in these tests are zero or negative, so a wait
// for a change from 1 cannot mistake one for it.
std::atomic<int> reader_send_result{1};
std::atomic<int> closed_calls{0};

// pdu is null for an ordinary line. A header with a body is joined by a bar, so "+CMT: ,24" and
// its PDU compare as one string. Both texts are copied, so the pointers need not outlive the call.
void record(const char *line, const char *pdu) {
  std::lock_guard<std::mutex> l(seen_mu);
  seen.push_back(pdu ? std::string(line) + "|" + pdu : std::string(line));
}

// A handler that tries to send from the reader thread.
void send_from_reader(const char *line, const char *) {
  if (strcmp(line, "RING") == 0) reader_send_result = at_send_command("AT+X", nullptr);
}

void count_closed(void) { closed_calls++; }

// Returns a copy, so the caller compares without holding the lock. Two calls in a row may differ
// if the reader adds a line between them.
std::vector<std::string> seen_lines() {
  std::lock_guard<std::mutex> l(seen_mu);
  return seen;
}

// Asks up to 2000 times with a pause of at least 1 ms, so a condition that never holds costs two
// seconds or more. No lock is held around f; a condition on shared state has to lock for itself,
// as seen_lines() does.
bool wait_for(const std::function<bool()> &f) {
  for (int i = 0; i < 2000; i++) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The condition may have come true during the last pause.
  return f();
}

// A null response gives an empty vector. The texts are copied in list order, so the result stays
// valid after at_response_free.
std::vector<std::string> lines_of(const at_response *r) {
  std::vector<std::string> v;
  for (const at_line *l = r ? r->lines : nullptr; l; l = l->next) v.push_back(l->text);
  return v;
}

class AtChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> l(seen_mu);
      seen.clear();
    }
    closed_calls = 0;
    // The handlers belong to the channel, not to the fixture: count_closed set by one test would
    // still be installed in the next. They are cleared before at_open starts reading.
    at_set_on_timeout(nullptr);
    at_set_on_reader_closed(nullptr);
    peer_.reset(new AtPeer);
    ASSERT_EQ(at_open(peer_->near(), record, 0), 0);
  }
  void TearDown() override {
    // Closed while the peer still lives. With the peer gone first, the reader would see a hang-up
    // and could call the closed handler during the clean-up.
    at_close();
    peer_.reset();
  }
  std::unique_ptr<AtPeer> peer_;
};

TEST_F(AtChannel, RepliesByKindAndUnsolicitedLinesBeside) {
  // success is -1 where no response object is expected, as with the results -6 (OK came without
  // the wanted line) and -4 (time-out). cme is 0 after a success, the number after a CME error,
  // and -1 for other errors or no response.
  struct Case {
    const char *name;
    at_kind kind;
    const char *prefix;
    const char *answer;
    int result;
    int success;
    std::vector<std::string> lines;
    std::vector<std::string> unsolicited;
    int cme;
  } cases[] = {
      {"single line with a registration line meanwhile",
       AT_KIND_SINGLELINE,
       "+CGREG:",
       "\r\n+CEREG: 1\r\n+CGREG: 2,1\r\nOK\r\n",
       0,
       1,
       {"+CGREG: 2,1"},
       {"+CEREG: 1"},
       0},
      {"single line answered by OK only", AT_KIND_SINGLELINE, "+CGREG:", "\r\nOK\r\n", -6, -1, {}, {}, -1},
      {"single line takes only the first",
       AT_KIND_SINGLELINE,
       "+X:",
       "+X: 1\r\n+X: 2\r\nOK\r\n",
       0,
       1,
       {"+X: 1"},
       {"+X: 2"},
       0},
      {"error", AT_KIND_SINGLELINE, "+CGREG:", "\r\nERROR\r\n", 0, 0, {}, {}, -1},
      {"CME error", AT_KIND_SINGLELINE, "+CPIN:", "\r\n+CME ERROR: 10\r\n", 0, 0, {}, {}, 10},
      {"CMS error", AT_KIND_NONE, nullptr, "+CMS ERROR: 500\r\n", 0, 0, {}, {}, -1},
      {"no carrier", AT_KIND_NONE, nullptr, "NO CARRIER\r\n", 0, 0, {}, {}, -1},
      {"command not supported", AT_KIND_NONE, nullptr, "COMMAND NOT SUPPORT\r\n", 0, 0, {}, {}, -1},
      {"connect with a speed is a success", AT_KIND_NONE, nullptr, "\r\nCONNECT 150000000\r\n", 0, 1, {}, {}, 0},
      {"end of an update is a success", AT_KIND_NONE, nullptr, "+HIND: \"FOTA\",\"END\",0\r\n", 0, 1, {}, {}, 0},
      {"multi-line keeps the order",
       AT_KIND_MULTILINE,
       "+COPS:",
       "+COPS: 0,0,\"A\",7\r\n+CREG: 1\r\n+COPS: 0,1,\"B\",7\r\n+COPS: 0,2,\"00101\",7\r\nOK\r\n",
       0,
       1,
       {"+COPS: 0,0,\"A\",7", "+COPS: 0,1,\"B\",7", "+COPS: 0,2,\"00101\",7"},
       {"+CREG: 1"},
       0},
      {"numeric takes a line beginning with a digit",
       AT_KIND_NUMERIC,
       nullptr,
       "X\r\n001010123456789\r\nOK\r\n",
       0,
       1,
       {"001010123456789"},
       {"X"},
       0},
      {"numeric without its line", AT_KIND_NUMERIC, nullptr, "OK\r\n", -6, -1, {}, {}, -1},
      {"no kind: every line is unsolicited", AT_KIND_NONE, nullptr, "+CGMR: x\r\nOK\r\n", 0, 1, {}, {"+CGMR: x"}, 0},
      {"the PDU prompt is a line of its own", AT_KIND_NONE, nullptr, "\r\n> ", -4, -1, {}, {"> "}, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> l(seen_mu);
      seen.clear();
    }
    // The responder stays installed after this pass of the loop and runs on the peer's thread, so
    // it holds its own copy of the text.
    std::string answer = c.answer;
    peer_->respond([answer](const std::string &) { return answer; });
    at_response *r = nullptr;
    int result;
    // The prompt is no final line, so this command can only time out. The call that takes a
    // time-out expects cm_command_mutex to be held by the caller; 200 ms keeps the wait short.
    if (c.result == -4) {
      pthread_mutex_lock(&cm_command_mutex);
      result = at_send_command_full_nolock("AT+CMGS=1", c.kind, c.prefix, 200, &r);
      pthread_mutex_unlock(&cm_command_mutex);
    } else if (c.kind == AT_KIND_SINGLELINE) {
      result = at_send_command_singleline("AT+Q", c.prefix, &r);
    } else if (c.kind == AT_KIND_NUMERIC) {
      result = at_send_command_numeric("AT+Q", &r);
    } else if (c.kind == AT_KIND_MULTILINE) {
      result = at_send_command_multiline("AT+Q", c.prefix, &r);
    } else {
      result = at_send_command("AT+Q", &r);
    }
    EXPECT_EQ(result, c.result);
    if (c.success < 0) {
      EXPECT_EQ(r, nullptr);
    } else {
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->success, c.success);
      EXPECT_EQ(lines_of(r), c.lines);
    }
    // Also called with a null r, for which -1 is expected.
    EXPECT_EQ(at_get_cme_error(r), c.cme);
    at_response_free(r);
    // Waits for at least the expected number of lines; the exact comparison after it then catches
    // wrong, extra or reordered ones.
    EXPECT_TRUE(wait_for([&] { return seen_lines().size() >= c.unsolicited.size(); }));
    EXPECT_EQ(seen_lines(), c.unsolicited);
  }
}

// A +CMTI or +CMT header takes the next line as its body, and the handler gets both in one call.
// The second half sends the pair ahead of a reply: the body must neither arrive as a line of its
// own nor disturb the +CSQ answer.
TEST_F(AtChannel, SmsStylePairGoesToTheHandlerWithOrWithoutACommand) {
  peer_->push("\r\n+CMTI: \"SM\",3\r\n0891683108200505F0\r\n");
  ASSERT_TRUE(wait_for([] { return seen_lines().size() == 1; }));
  EXPECT_EQ(seen_lines()[0], "+CMTI: \"SM\",3|0891683108200505F0");

  peer_->respond([](const std::string &) { return "+CMT: ,24\r\n07911326040000F0\r\n+CSQ: 20,99\r\nOK\r\n"; });
  at_response *r = nullptr;
  EXPECT_EQ(at_send_command_singleline("AT+CSQ", "+CSQ:", &r), 0);
  EXPECT_EQ(lines_of(r), std::vector<std::string>{"+CSQ: 20,99"});
  at_response_free(r);
  // seen is not cleared between the halves, so the second pair is entry two.
  ASSERT_TRUE(wait_for([] { return seen_lines().size() == 2; }));
  EXPECT_EQ(seen_lines()[1], "+CMT: ,24|07911326040000F0");
}

TEST_F(AtChannel, CommandsGoOutWithACarriageReturnWhateverTheirLength) {
  peer_->respond([](const std::string &) { return "OK\r\n"; });
  // Six characters, 200 letters and a quote make 207, so the peer should hold 3 + 208 = 211 bytes
  // in the end.
  std::string longer = "AT+X=\"" + std::string(200, 'a') + "\"";
  EXPECT_EQ(at_send_command("AT", nullptr), 0);
  EXPECT_EQ(at_send_command(longer.c_str(), nullptr), 0);
  // The peer stores the bytes before it answers, so both commands are in raw() once the sends have
  // returned.
  EXPECT_EQ(peer_->raw(), "AT\r" + longer + "\r");
}

// 4095 characters without a line end fill the buffer. What becomes of the ten that follow is left
// open; the test asks for the logged error, no delivered line of 4095 characters or more, and the
// next line intact.
TEST_F(AtChannel, OverlongLineIsThrownAwayAndTheChannelGoesOn) {
  StdoutCapture out;
  peer_->push(std::string(4095, 'x'));
  peer_->push(std::string(10, 'y') + "\r\n+CEREG: 1\r\n");
  ASSERT_TRUE(wait_for([] { return !seen_lines().empty() && seen_lines().back() == "+CEREG: 1"; }));
  EXPECT_NE(out.text().find("ERROR: Input line exceeded buffer"), std::string::npos);
  for (const std::string &l : seen_lines()) EXPECT_LT(l.size(), 4095u);
  // A line just below the limit still arrives whole.
  std::string big(4000, 'z');
  peer_->push(big + "\r\n");
  ASSERT_TRUE(wait_for([&] { return seen_lines().back() == big; }));
  // So does a line behind a run of blank line ends that filled the buffer.
  std::string behind = "+X: " + std::string(1500, 'a');
  // 3000 line ends and 1504 characters are 4504 bytes, more than the buffer takes at once. The
  // line fits only if the blank ends before it are dropped to make room.
  peer_->push(std::string(3000, '\n') + behind);
  // Lets the reader take in the unfinished line before its end arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  peer_->push("\r\n");
  ASSERT_TRUE(wait_for([&] { return seen_lines().back() == behind; }));
}

// The stream mixes \r\n, a bare \n, blank lines and \r\r\n, and must give three lines and no empty
// one, even when a chunk ends between \r and \n.
TEST_F(AtChannel, LinesCutTheSameWhateverTheChunking) {
  std::string stream = "\r\n+CEREG: 1\r\n\r\n+CGREG: 2,1,\"1A2B\",\"01C3D4E5\"\n+C5GREG: 0\r\r\n";
  for (size_t chunk : {1u, 2u, 3u, 7u}) {
    {
      std::lock_guard<std::mutex> l(seen_mu);
      seen.clear();
    }
    for (size_t i = 0; i < stream.size(); i += chunk) {
      peer_->push(stream.substr(i, chunk));
      // The pause makes it likely that the reader gets the chunks one by one, not merged into a
      // single read.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(wait_for([] { return seen_lines().size() == 3; })) << chunk;
    EXPECT_EQ(seen_lines(), (std::vector<std::string>{"+CEREG: 1", "+CGREG: 2,1,\"1A2B\",\"01C3D4E5\"", "+C5GREG: 0"}));
  }
}

TEST_F(AtChannel, TimeOutGivesMinusFourAndTheNextCommandWorks) {
  pthread_mutex_lock(&cm_command_mutex);
  // A pointer that is not null, to show that the call clears it even when it fails. The peer has
  // no responder here, so nothing answers the command.
  at_response *r = reinterpret_cast<at_response *>(1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(at_send_command_full_nolock("AT+SLOW", AT_KIND_NONE, nullptr, 100, &r), -4);
  EXPECT_EQ(r, nullptr);
  pthread_mutex_unlock(&cm_command_mutex);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  // A late answer to the old command is not taken for the next one's.
  peer_->push("OK\r\n");
  // With no command pending, the late OK goes to the handler. It has to be seen there before the
  // next send; arriving during that command, it could end it early.
  ASSERT_TRUE(wait_for([] { return seen_lines().size() == 1; }));
  peer_->respond([](const std::string &) { return "+CSQ: 1,1\r\nOK\r\n"; });
  EXPECT_EQ(at_send_command_singleline("AT+CSQ", "+CSQ:", &r), 0);
  at_response_free(r);
}

TEST_F(AtChannel, SecondSenderWhileOneWaitsGetsMinusTwo) {
  std::atomic<int> first{1};
  std::thread t([&] { first = at_send_command("AT+FIRST", nullptr); });
  // The command having reached the peer proves that the first sender is now waiting for its
  // answer.
  ASSERT_TRUE(wait_for([&] { return peer_->commands().size() == 1; }));
  // Refused at once rather than queued, and never written: the peer's list below still holds the
  // first command alone.
  EXPECT_EQ(at_send_command("AT+SECOND", nullptr), -2);
  peer_->push("OK\r\n");
  t.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(peer_->commands(), std::vector<std::string>{"AT+FIRST"});
}

TEST_F(AtChannel, CloseWakesTheWaitingSenderWithMinusThree) {
  std::atomic<int> result{1};
  at_response *r = nullptr;
  std::thread t([&] { result = at_send_command_singleline("AT+WAIT", "+W:", &r); });
  ASSERT_TRUE(wait_for([&] { return peer_->commands().size() == 1; }));
  peer_->push("+W: 1\r\n");
  ASSERT_TRUE(wait_for([] { return true; }));
  // Gives the reader time to add the line to the pending reply before the close.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  at_close();
  // r is written by the other thread, so it may be read only after the join.
  t.join();
  EXPECT_EQ(result, -3);
  // The reply so far is handed over, without its final line.
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->final_line, nullptr);
  at_response_free(r);
  // TearDown calls at_close again, so closing twice has to be harmless.
  EXPECT_EQ(at_send_command("AT", nullptr), -3);
  EXPECT_EQ(atc_fd, -1);
}

TEST_F(AtChannel, HangUpEndsTheReaderAndCallsTheClosedHandlerOnce) {
  at_set_on_reader_closed(count_closed);
  std::atomic<int> result{1};
  std::thread t([&] { result = at_send_command("AT+WAIT", nullptr); });
  ASSERT_TRUE(wait_for([&] { return peer_->commands().size() == 1; }));
  peer_->hang_up();
  t.join();
  EXPECT_EQ(result, -3);
  // The reader wakes the sender first and calls the handler after, outside
  // the lock, so the handler may still be on its way here.
  ASSERT_TRUE(wait_for([] { return closed_calls == 1; }));
  EXPECT_EQ(at_send_command("AT", nullptr), -3);
  // Leaves time for a second call, which the count would then show.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(closed_calls, 1);
}

TEST_F(AtChannel, HangUpWhileWaitingForTheSmsBodyEndsTheReader) {
  at_set_on_reader_closed(count_closed);
  peer_->push("+CMT: ,24\r\n");
  // The header has to be taken in first, so that the hang-up meets a reader that is waiting for
  // the body. Half a pair is dropped and not handed over.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  peer_->hang_up();
  ASSERT_TRUE(wait_for([] { return closed_calls == 1; }));
  EXPECT_TRUE(seen_lines().empty());
}

// The reader is the thread that would have to read the answer, so a send from the handler could
// never complete. It gets -5 and writes nothing to the peer.
TEST(AtChannelReader, SendingFromTheReaderThreadIsRefused) {
  AtPeer peer;
  ASSERT_EQ(at_open(peer.near(), send_from_reader, 0), 0);
  peer.push("RING\r\n");
  ASSERT_TRUE(wait_for([] { return reader_send_result != 1; }));
  EXPECT_EQ(reader_send_result, -5);
  at_close();
  EXPECT_TRUE(peer.commands().empty());
}

TEST(AtChannelClosed, SendOnAClosedChannelGivesMinusThree) {
  // Starts non-null, so the check below proves that the refused call cleared it.
  at_response *r = reinterpret_cast<at_response *>(1);
  EXPECT_EQ(at_send_command_singleline("AT+CPIN?", "+CPIN:", &r), -3);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(at_handshake(), -3);
}

TEST(AtMask, SecretsNeverReachTheLog) {
  // Lines beginning "AT" go out as commands, the others come back as the
  // reply of one; each is looked for in the channel's log.
  struct {
    const char *line, *logged, *secret;
  } cases[] = {
      {"AT+CPIN=4711", "AT+CPIN=****", "4711"},
      {"AT+CPIN?", "AT+CPIN?", ""},
      {"AT+HICSGP=1,1,\"internet\",\"user\",\"s3cret\",2", "AT+HICSGP=1,1,\"internet\",\"user\",****,2", "s3cret"},
      {"AT+HICSGP=1,3,\"a,pn\",\"u,sr\",\"Se,cr3t9\",1", "AT+HICSGP=1,3,\"a,pn\",\"u,sr\",****,1", "Se,cr3t9"},
      {"AT+HICSGP=1", "AT+HICSGP=1", ""},
      // Password last, with a comma in it; a comma in the APN; in the user.
      {"+HICSGP: 1,\"apn\",\"usr\",\"Se,cr3t9\"", "+HICSGP: 1,\"apn\",\"usr\",****", "Se,cr3t9"},
      {"+HICSGP: 1,\"a,pn\",\"usr\",\"Secr3t9\",2", "+HICSGP: 1,\"a,pn\",\"usr\",****,2", "Secr3t9"},
      {"+HICSGP: 1,\"apn\",\"u,sr\",\"Secr3t9\"", "+HICSGP: 1,\"apn\",\"u,sr\",****", "Secr3t9"},
      {"+HICSGP: 1, \"apn\" , \"usr\", \"Se,cr3t9\" ,2", "+HICSGP: 1, \"apn\" , \"usr\", **** ,2", "Se,cr3t9"},
      // Quotes missing: the rest of the line, but for the authentication.
      {"+HICSGP: 1,apn,usr,Se,cr3t9,2", "+HICSGP: 1,apn,usr,****,2", "Se,cr3t9"},
      {"+HICSGP: 1,apn,u,sr,Secr3t9,2", "+HICSGP: 1,apn,u,****,2", "Secr3t9"},
      // Unbalanced: an open quote runs to the end, taking any number with it.
      {"+HICSGP: 1,\"apn\",\"usr\",\"Se,cr3t9,2", "+HICSGP: 1,\"apn\",\"usr\",****", "Se,cr3t9,2"},
      {"+HICSGP: 1,\"apn\",\"u\"sr\",\"Secr3t9\",2", "+HICSGP: 1,\"apn\",****", "Secr3t9"},
      {"+HICSGP: 1,\"apn\",\"usr\",\"Sec\"r3t9\",2", "+HICSGP: 1,\"apn\",\"usr\",****,2", "Sec\"r3t9"},
      // A cut line.
      {"+HICSGP: 1,\"apn\",\"usr\",\"Secr", "+HICSGP: 1,\"apn\",\"usr\",****", "Secr"},
      {"+CGDCONT: 1,\"IP\",\"internet\"", "+CGDCONT: 1,\"IP\",\"internet\"", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    char out[128];
    at_mask_secrets(c.line, out, sizeof(out));
    EXPECT_STREQ(out, c.logged);

    bool command = strncmp(c.line, "AT", 2) == 0;
    std::string line = c.line;
    AtPeer peer;
    // A reply row sends a plain "AT" and gets the line back before the OK.
    std::string answer = command ? std::string("\r\nOK\r\n") : "\r\n" + line + "\r\nOK\r\n";
    peer.respond([answer](const std::string &) { return answer; });
    ASSERT_EQ(at_open(peer.near(), record, 0), 0);
    StdoutCapture cap;
    EXPECT_EQ(at_send_command(command ? c.line : "AT", nullptr), 0);
    std::string log = cap.text();
    at_close();
    // Sent lines are logged after "AT> ", received ones after "AT< ".
    EXPECT_NE(log.find(std::string(command ? "AT> " : "AT< ") + c.logged + "\n"), std::string::npos) << log;
    // No piece of the secret between its commas and quotes.
    std::string piece;
    // Cuts the secret at commas and quotes, as a masking error could leak just one part:
    // "Se,cr3t9" is looked for as "Se" and "cr3t9". Single characters are skipped, since they may
    // well occur elsewhere in the log. The end of the string takes the same path, so the last
    // piece is checked too.
    for (const char *q = c.secret;; q++) {
      if (*q && *q != ',' && *q != '"') {
        piece += *q;
        continue;
      }
      if (piece.size() > 1) {
        EXPECT_EQ(log.find(piece), std::string::npos) << piece << " in\n" << log;
      }
      piece.clear();
      if (!*q) break;
    }
  }
}

TEST(AtTok, ScanfOverReplyForms) {
  int a = 0, b = 0;
  char *s = nullptr;
  // A lone dash read as a number counts as converted and gives -1. Commas in the format are
  // optional, as the next call shows.
  EXPECT_EQ(at_tok_scanf("+HNETDEVCTL: 1,-,\"x\"", "%d,%d,%s", &a, &b, &s), 3);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, -1);
  EXPECT_STREQ(s, "x");

  unsigned lac = 0, ci = 0;
  int n = 0, stat = 0, act = 0;
  EXPECT_EQ(at_tok_scanf("+CEREG: 2,5,\"1A2B\",\"01C3D4E5\",7", "%d%d%x%x%d", &n, &stat, &lac, &ci, &act), 5);
  EXPECT_EQ(stat, 5);
  EXPECT_EQ(lac, 0x1A2Bu);
  EXPECT_EQ(ci, 0x01C3D4E5u);
  EXPECT_EQ(act, 7);

  // Conversion stops at the first field that does not fit, and the count so far is returned. An
  // unknown conversion ends it too: "%d%q%d" over 1,2 gives 1. "%b" takes 0 and 1 but not 2. Null
  // destinations are allowed and still counted.
  struct {
    const char *line, *format;
    int converted;
  } counts[] = {
      {"+COPS: 0", "%d%d%s%d", 1},
      {"+COPS: 0,0,\"OPER\",7", "%d%d%s%d", 4},
      {"no colon here", "%d", 0},
      {"+X: abc", "%d", 0},
      {"+X: 1,2", "%d%q%d", 1},
      {"+X: 1,", "%d%d", 1},
      {"+X: 0,1,2", "%b%b%b", 2},
      {"+X: -,-,", "%s%x", 2},
      {"+X:", "%s", 0},
  };
  for (const auto &c : counts)
    EXPECT_EQ(at_tok_scanf(c.line, c.format, nullptr, nullptr, nullptr, nullptr), c.converted) << c.line;

  // The copy is cut at 1023 characters.
  std::string huge = "+X: \"" + std::string(2000, 'q') + "\"";
  EXPECT_EQ(at_tok_scanf(huge.c_str(), "%s", &s), 1);
  // The five characters up to and including the opening quote are part of the 1023, which leaves
  // 1018 for the string. The closing quote lies beyond the cut.
  EXPECT_EQ(strlen(s), 1023u - 5u);
}

TEST(AtTok, CursorOperations) {
  // Counts commas, not fields: three values give 2.
  EXPECT_EQ(at_tok_count("+X: 1,2,3"), 2);
  EXPECT_EQ(at_tok_count("+X"), 0);
  EXPECT_EQ(strStartsWith("+CGREG: 1", "+CGREG:"), 1);
  EXPECT_EQ(strStartsWith("+CGREG: 1", ""), 1);
  EXPECT_EQ(strStartsWith("+CG", "+CGREG:"), 0);

  // An array, since the cursor calls take a non-const char ** that a literal cannot supply. The
  // blanks around the commas must not end up in the values.
  char text[] = "+CPIN: \"SIM PIN\" , 7 ,ff,2";
  char *cur = text;
  char *s = nullptr;
  int v = 0;
  unsigned h = 0;
  uint8_t f = 9;
  ASSERT_EQ(at_tok_start(&cur), 0);
  EXPECT_EQ(at_tok_nextstr(&cur, &s), 0);
  EXPECT_STREQ(s, "SIM PIN");
  EXPECT_EQ(at_tok_nextint(&cur, &v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(at_tok_nexthex(&cur, &h), 0);
  EXPECT_EQ(h, 0xFFu);
  // 2 is no flag, yet the field is used up; as it was the last one, the cursor becomes null.
  EXPECT_EQ(at_tok_nextflag(&cur, &f), -1);
  EXPECT_EQ(cur, nullptr);
  // A null cursor means the line is finished, and further calls fail without touching it.
  EXPECT_EQ(at_tok_nextint(&cur, &v), -1);
  EXPECT_EQ(at_tok_nextstr(&cur, &s), -1);

  char none[] = "OK";
  cur = none;
  EXPECT_EQ(at_tok_start(&cur), -1);
  EXPECT_EQ(cur, nullptr);
  char open_quote[] = "+X: \"abc";
  cur = open_quote;
  ASSERT_EQ(at_tok_start(&cur), 0);
  // A quote that is never closed runs to the end of the line and leaves nothing after it.
  EXPECT_EQ(at_tok_nextstr(&cur, &s), 0);
  EXPECT_STREQ(s, "abc");
  EXPECT_EQ(cur, nullptr);
}

}  // namespace
