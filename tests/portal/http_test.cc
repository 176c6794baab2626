// The portal web server in-process: request parsing, path cleaning and
// percent-decoding tables, and whole requests handled over a socket pair
// against a web root of the test's (types, gzip variant, 404, CRLF header
// lines, redirects, "/do" commands with the client list behind them).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "portal/auth.h"
#include "portal/gatrix_seams.h"
#include "portal/http.h"
#include "portal/plumix_line.h"
#include "portal/relay.h"
#include "tests/portal/hooks.h"
#include "tests/portal/serve_fixture.h"
#include "tests/support/support.h"

namespace {

using hooks::ip;

// Checks the portal's HTTP code and its neighbours at two levels: single functions called
// directly, mostly with tables of inputs and exact results, and whole requests sent through the
// PortalServe fixture, whose replies are taken apart with head() and body(). The table loops use
// EXPECT and print the input in most messages, so one bad row does not hide the rows after it.
// Functions that take a writable buffer get a fresh std::string for each row. Some tests change
// global state, such as the redirect URL or the gx_random pointer, that the code under test reads.
TEST(PortalHttp, SanitiserTable) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"/a//b/./c/../d.css", "/a/b/d.css"},
      {"/../../x", "/x"},
      {"../x", "../x"},  // refused later: it does not start with "/"
      {"/..", "/"},
      {"/a/b/..", "/a/"},
      {"/a/b/../../c", "/a/c"},  // several in a row drop one segment
      {"/a/.", "/a/"},
      {"/./././x", "/x"},
      {"////", "/"},
      {"/..%2f..%2fetc", "/..%2f..%2fetc"},  // not decoded: one odd file name
      {"/a/...", "/a/..."},
      {"/a/..b/c", "/a/..b/c"},
      {"/", "/"},
  };
  for (const auto &c : cases) {
    std::string s = c.in;
    // The path is rewritten in place and can only be compared through c_str(), because the string
    // object keeps its old length. For "/a/b/../../c" the buffer then holds "/a/c" and a
    // terminator, followed by leftover bytes.
    http_sanitise_url(s.data());
    EXPECT_STREQ(s.c_str(), c.out) << c.in;
  }
}

TEST(PortalHttp, DecodeTable) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"http%3A%2f%2Fhost%2Fa+b", "http://host/a b"},
      {"%", "%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"100%", "100%"},
      {"", ""},
  };
  for (const auto &c : cases) {
    std::string s = c.in;
    // A percent sign is decoded only when two hex digits follow: in "%zz%41" the first stays as
    // text and the second becomes "A". The rows "%" and "%4" end in the middle of an escape and
    // must come back unchanged.
    EXPECT_STREQ(http_decode(s.data()), c.out) << c.in;
  }
  // Null gives an empty string, not null, so the result can be used without a check.
  EXPECT_STREQ(http_decode(nullptr), "");
}

// Copies of the parser's results, needed because parse() reuses one request object for every row.
// After a refused request the three strings are empty.
struct Parsed {
  bool ok;
  std::string method, path, host;
  int gzip, length;
};

Parsed parse(const std::string &text) {
  static http_request req;
  // The object is static, so without this a row would start with the fields and text of the row
  // before.
  memset(&req, 0, sizeof req);
  // One byte of buf is kept back and stays zero, so the text is terminated. Longer input is cut to
  // fit.
  size_t n = std::min(text.size(), sizeof req.buf - 1);
  memcpy(req.buf, text.data(), n);
  // Members in a braced list are initialised from left to right, so the parser has run before gzip
  // and content_length are read. Plain function arguments would not promise that order.
  Parsed p{http_parse_request(&req, n), "", "", "", req.gzip, req.content_length};
  if (p.ok) {
    p.method = req.method;
    p.path = req.path;
    p.host = req.host;
  }
  return p;
}

// The rows fix what happens with repeated headers: the first Host wins ("a" over "b"), while
// Content-Length takes the first value that is not zero, so 0, 7, 9 gives 7. An accepted gzip
// encoding shows as 2. The last row is passed as a C string and therefore ends at its zero byte,
// so only four bytes reach the parser.
TEST(PortalHttp, ParserTable) {
  const struct {
    const char *text;
    bool ok;
    const char *path, *host;
    int gzip, length;
  } cases[] = {
      {"GET /x?a=1 HTTP/1.1\r\nHost:  192.168.1.1:1025 \r\n\r\n", true, "/x?a=1", "192.168.1.1:1025", 0, 0},
      {"get / HTTP/1.0\r\nhOsT: a\r\nHost: b\r\nAccept-Encoding: deflate, gzip\r\n\r\n", true, "/", "a", 2, 0},
      {"GET / HTTP/1.0\r\nHost: a\r\nContent-Length: 0\r\nContent-Length: 7\r\nContent-Length: 9\r\n\r\n", true, "/",
       "a", 0, 7},
      {"GET / HTTP/1.0\r\nHost: a", true, "/", "a", 0, 0},  // no blank line yet: what arrived
      {"POST / HTTP/1.0\r\nHost: a\r\n\r\n", false, "", "", 0, 0},
      {"GET / HTTP/1.0\r\nUser-Agent: x\r\n\r\n", false, "", "", 0, 0},
      {"GET / HTTP/1.0\r\nHost a\r\n\r\n", false, "", "", 0, 0},
      {"GET\r\nHost: a\r\n\r\n", false, "", "", 0, 0},
      {"GET / HTTP/1.0", false, "", "", 0, 0},
      {"", false, "", "", 0, 0},
      {"\x16\x03\x01\x02\x00\x01\r\n\r\n", false, "", "", 0, 0},
  };
  for (const auto &c : cases) {
    Parsed p = parse(c.text);
    EXPECT_EQ(p.ok, c.ok) << c.text;
    // Rows meant to fail have no fields to compare, and a row that failed unexpectedly has already
    // been reported above.
    if (!c.ok || !p.ok) continue;
    EXPECT_EQ(p.path, c.path) << c.text;
    EXPECT_EQ(p.host, c.host) << c.text;
    EXPECT_EQ(p.gzip, c.gzip) << c.text;
    EXPECT_EQ(p.length, c.length) << c.text;
  }
}

// Targets are cleaned before the file is looked up. "/a/b/d.css/.." becomes "/a/b/", which is a
// directory and so a 404, and "/logo.PNG?v=1" loses its query and gets its type whatever the case
// of the extension. A null body marks the rows that expect the error page.
TEST_F(PortalServe, FilesByPathWithTypesAndHeaders) {
  const struct {
    const char *target;
    const char *status, *type, *body;
  } cases[] = {
      {"/", "200 OK", "text/html", "start page\n"},
      {"/a//b/./c/../d.css", "200 OK", "text/css", "css\n"},
      {"/../../x", "200 OK", "text/html", "x file\n"},
      {"/logo.PNG?v=1", "200 OK", "image/png", "png"},
      {"/missing.gif", "404 Not Found", "text/html", nullptr},
      {"/a", "404 Not Found", "text/html", nullptr},     // a directory
      {"/link", "404 Not Found", "text/html", nullptr},  // leads out of the root
      {"x", "404 Not Found", "text/html", nullptr},
      {"/a/b/d.css/..", "404 Not Found", "text/html", nullptr},
      {"/do", "404 Not Found", "text/html", nullptr},  // no cmd: a file like any other
  };
  for (const auto &c : cases) {
    std::string r = get(c.target);
    expect_crlf(r);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test of the status line.
    EXPECT_EQ(r.rfind(std::string("HTTP/1.0 ") + c.status + "\r\n", 0), 0u) << c.target << "\n" << r;
    EXPECT_NE(head(r).find(std::string("\r\nContent-Type: ") + c.type + "\r\n"), std::string::npos) << c.target;
    EXPECT_NE(head(r).find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_NE(head(r).find("\r\nDate: "), std::string::npos);
    if (c.body) {
      EXPECT_EQ(body(r), c.body) << c.target;
      EXPECT_NE(head(r).find("Content-Length: " + std::to_string(strlen(c.body)) + "\r\n"), std::string::npos);
      EXPECT_NE(head(r).find("Last-Modified: "), std::string::npos);
    } else {
      EXPECT_NE(body(r).find("<title>404 Not Found</title>"), std::string::npos) << c.target;
      EXPECT_NE(body(r).find("<h1>404 Not Found</h1>"), std::string::npos);
    }
  }
}

// What reaches the client when a path is sent as a file: a 200 only for a
// regular file that opened.
TEST(PortalHttp, OnlyAnOpenedRegularFileGetsA200) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::write_file(dir.file("page.html"), "page\n"));
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  const struct {
    const char *name, *status;
  } cases[] = {
      {"page.html", "HTTP/1.0 200 OK\r\n"},
      {"missing", "HTTP/1.0 404 Not Found\r\n"},
      {"sub", "HTTP/1.0 404 Not Found\r\n"},
      // Opening a FIFO without a writer would hang the server's thread.
      {"fifo", "HTTP/1.0 404 Not Found\r\n"},
  };
  for (const auto &c : cases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    http_send_file(sv[0], dir.file(c.name).c_str());
    // Without this close the read loop below would never see end of file. The reply is written in
    // full before anything reads it, so it has to fit in the socket's buffer.
    close(sv[0]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    close(sv[1]);
    EXPECT_EQ(got.rfind(c.status, 0), 0u) << c.name << "\n" << got;
  }
}

// The compressed variant is used only when the client accepts gzip and there is one: "/x" changes
// with the header, the style sheet does not. An empty file is still a 200, but without
// Content-Length and Last-Modified.
TEST_F(PortalServe, GzipVariantAndEmptyFile) {
  EXPECT_EQ(body(get("/x", "192.168.1.1:1025", "Accept-Encoding: gzip, deflate\r\n")), "gzipped x\n");
  EXPECT_EQ(body(get("/a/b/d.css", "192.168.1.1:1025", "Accept-Encoding: gzip\r\n")), "css\n");
  EXPECT_EQ(body(get("/x")), "x file\n");
  std::string r = get("/empty.js");
  EXPECT_EQ(r.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_NE(r.find("Content-Type: text/javascript\r\n"), std::string::npos);
  EXPECT_EQ(r.find("Content-Length"), std::string::npos);
  EXPECT_EQ(r.find("Last-Modified"), std::string::npos);
}

TEST_F(PortalServe, ForeignHostsAreRedirected) {
  for (const char *host : {"example.org", "192.168.1.1", "192.168.1.1:10250", ""}) {
    std::string r = get("/", host);
    expect_crlf(r);
    EXPECT_EQ(r.rfind("HTTP/1.0 302 Moved\r\nLocation: http://192.168.1.1:1026\r\nDate: ", 0), 0u) << host << r;
    EXPECT_EQ(body(r), "");
  }
}

TEST_F(PortalServe, ClientScript) {
  // The value ends in one backslash. Both it and the quote must appear as \x27 and \x5c in the
  // script, or they would end or alter the quoted string.
  snprintf(g_gatrix.redirect_url, sizeof g_gatrix.redirect_url, "http://a/'x\\");
  const uint8_t mac[6] = {0, 1, 2, 3, 0xab, 5};
  const struct {
    const char *name, *first;
  } cases[] = {{nullptr, "client_info = {\n"},
               {"info2", "info2 = {\n"},
               {"a;alert(1)", "client_info = {\n"},
               {"1x", "client_info = {\n"},
               {"", "client_info = {\n"}};
  for (const auto &c : cases) {
    // The name is written into the script as a variable, so null, empty or anything that is not a
    // plain identifier falls back to client_info.
    std::string s = gx_client_script(c.name, ip("192.168.1.57"), mac);
    EXPECT_EQ(s, std::string(c.first) +
                     "'host':'192.168.1.1:1025',\n'redir':'http://a/\\x27x\\x5c',\n"
                     "'ip':'192.168.1.57',\n'mac':'00:01:02:03:AB:05'\n}\n");
  }
}

// The length limit lies between the last two mobile rows: 32 characters pass and 33 do not.
// Commas, colons and control characters are refused at any length.
TEST(PortalAuth, MobileAndNameChecks) {
  const struct {
    const char *mobile;
    bool ok;
  } cases[] = {{"+8613800000000", true},
               {"", false},
               {"1,content:1", false},
               {"1:2", false},
               {"1\r\n", false},
               {"1\t", false},
               {"123456789012345678901234567890123", false},
               {"12345678901234567890123456789012", true}};
  for (const auto &c : cases) EXPECT_EQ(gx_valid_mobile(c.mobile), c.ok) << c.mobile;
  for (const char *n : {"a", "_x1", "$v", "client_info"}) EXPECT_TRUE(gx_valid_js_name(n)) << n;
  for (const char *n : {"", "1a", "a-b", "a b", "a'"}) EXPECT_FALSE(gx_valid_js_name(n)) << n;
}

TEST(PortalAuth, CodesAreSixDigitsFromTheRandomSourceWithoutBias) {
  // Bytes 250-255 would favour 0-5: they are drawn again.
  static std::vector<uint8_t> feed;
  // Each byte kept gives its remainder by ten: 250, 255 and 252 are skipped, 9, 19 and 249 each
  // give 9, and 0, 1, 2 stand for themselves, which makes 999012.
  feed = {250, 255, 9, 19, 249, 252, 0, 1, 2};
  bool (*const real_random)(uint8_t *, size_t) = gx_random;
  gx_random = [](uint8_t *buf, size_t len) {
    // Every call starts again at feed[0], so the expected code depends on a single draw of at
    // least nine bytes. Anything past the feed is 3.
    for (size_t i = 0; i < len; i++) buf[i] = i < feed.size() ? feed[i] : 3;
    return true;
  };
  char code[7];
  ASSERT_TRUE(gx_make_code(code));
  EXPECT_STREQ(code, "999012");
  // When the random source fails, no code may be reported as made.
  gx_random = [](uint8_t *, size_t) { return false; };
  EXPECT_FALSE(gx_make_code(code));
  gx_random = real_random;
  ASSERT_TRUE(gx_make_code(code));
  EXPECT_EQ(strspn(code, "0123456789"), 6u);
}

TEST(PortalRelay, LineParserAndTrace) {
  std::string line = "cmd=1&cip=10.0.0.9&mobile=1&mobile=2&pass=123456&x&cip=192.168.1.57";
  relay_request req;
  // Repeated keys are not treated alike: the first mobile counts, but the last cip. The bare "x"
  // without a value is passed over, and a key that never appears leaves its field null.
  relay_parse(line.data(), &req);
  EXPECT_STREQ(req.cmd, "1");
  EXPECT_STREQ(req.cip, "192.168.1.57");  // the address plumix appends wins
  EXPECT_STREQ(req.mobile, "1");
  EXPECT_STREQ(req.pass, "123456");
  EXPECT_EQ(req.name, nullptr);
  char shown[256];
  // Every pass value is blanked, not just the first, while the key stays visible.
  relay_trace_text("cmd=1&pass=123456&mobile=1&pass=9", shown, sizeof shown);
  EXPECT_STREQ(shown, "cmd=1&pass=&mobile=1&pass=");
  // A size of 4 leaves room for three characters and the terminator.
  relay_trace_text("pass=123456", shown, 4);
  EXPECT_STREQ(shown, "pas");
}

TEST(PortalPlumix, WhatIsRelayed) {
  std::string big(4001, 'a');
  const struct {
    const char *addr, *method, *query;
    bool ok;
  } cases[] = {
      {"192.168.1.57", "GET", "cmd=4&mobile=1", true},
      {"192.168.1.57", "get", "cmd=2", true},
      {nullptr, "GET", "cmd=2", false},
      {"192.168.1.57", "POST", "cmd=2", false},
      {"192.168.1.57", nullptr, "cmd=2", false},
      {"192.168.1.57", "GET", nullptr, false},
      {"192.168.1.57", "GET", "", false},
      {"192.168.1.57", "GET", "cmd=2\r\ncmd=3", false},
      {"192.168.1.57", "GET", "cmd=2\n", false},
      {"192.168.1.57", "GET", big.c_str(), false},
      {"::ffff:192.168.1.57", "GET", "cmd=2", false},
      {"192.168.1.57\r\n", "GET", "cmd=2", false},
      {"1.2.3", "GET", "cmd=2", false},
      {"1.2.3.4444", "GET", "cmd=2", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(plumix_wanted(c.addr, c.method, c.query), c.ok)
        << (c.addr ? c.addr : "-") << " " << (c.method ? c.method : "-");
  }
  // The same text as in the refused row, but with a length of 4000 given: 4000 is the longest
  // query allowed, 4001 is too long.
  EXPECT_TRUE(plumix_query_ok(big.c_str(), 4000));
  char out[32];
  // The count leaves out the terminator: 5 for "&cip=", 12 for the address and 2 for the line end
  // make 19. A buffer that is too small gives -1, not a shortened address.
  EXPECT_EQ(plumix_cip_text("192.168.1.57", out, sizeof out), 19);
  EXPECT_STREQ(out, "&cip=192.168.1.57\r\n");
  EXPECT_EQ(plumix_cip_text("192.168.1.57", out, 10), -1);
}

}  // namespace
