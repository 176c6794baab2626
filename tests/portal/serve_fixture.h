// A web root of the test's and one request handled over a socket pair, as
// the connection thread would handle it.
#ifndef TESTS_PORTAL_SERVE_FIXTURE_H
#define TESTS_PORTAL_SERVE_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "portal/http.h"
#include "tests/portal/hooks.h"
#include "tests/support/support.h"

using hooks::ip;

// Builds a small web root in a temporary directory, points the server's global settings at it, and
// passes single requests through the parser and handler in the test's own thread. get() returns
// the raw answer, which head(), body() and expect_crlf() then take apart. The settings and hooks
// are global, so SetUp fills them anew for each test.
class PortalServe : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::string root;

  void SetUp() override {
    hooks::install();
    root = dir.path() + "/www";
    mkdir(root.c_str(), 0755);
    mkdir((root + "/a").c_str(), 0755);
    mkdir((root + "/a/b").c_str(), 0755);
    mkdir((root + "/.gzip").c_str(), 0755);
    testsupport::write_file(root + "/splash.html", "start page\n");
    testsupport::write_file(root + "/a/b/d.css", "css\n");
    testsupport::write_file(root + "/x", "x file\n");
    testsupport::write_file(root + "/logo.PNG", "png");
    testsupport::write_file(root + "/empty.js", "");
    // Differs from the plain /x, so the body tells which of the two was served.
    testsupport::write_file(root + "/.gzip/x", "gzipped x\n");
    testsupport::write_file(dir.path() + "/secret", "outside\n");
    // A link inside the root to a file outside it: "outside" in an answer means the link was
    // followed.
    symlink((dir.path() + "/secret").c_str(), (root + "/link").c_str());
    snprintf(g_web_server.web_root, sizeof g_web_server.web_root, "%s", root.c_str());
    snprintf(g_web_server.portal_host, sizeof g_web_server.portal_host, "192.168.1.1:1025");
    snprintf(g_web_server.web_host, sizeof g_web_server.web_host, "192.168.1.1:1026");
    snprintf(g_web_server.index_file, sizeof g_web_server.index_file, "splash.html");
    snprintf(g_gatrix.redirect_url, sizeof g_gatrix.redirect_url, "http://example.com/welcome");
    hooks::arp[ip("192.168.1.57")] = {0, 1, 2, 3, 4, 5};
  }
  void TearDown() override { hooks::uninstall(); }

  // One request handled as the connection thread would; the answer.
  std::string get(const std::string &target, const std::string &host = "192.168.1.1:1025",
                  const std::string &extra = "", const char *from = "192.168.1.57") {
    // The blank line follows extra directly, so each header passed there must bring its own CR LF.
    std::string text = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    http_request *req = new http_request();
    req->sock = sv[0];
    req->client_ip = ip(from);
    memcpy(req->buf, text.data(), std::min(text.size(), sizeof req->buf - 1));
    // Nothing reads the other end until this returns, so an answer has to fit in the socket's
    // buffer.
    if (http_parse_request(req, std::min(text.size(), sizeof req->buf - 1))) http_handle_request(req);
    // Closing this end gives the read loop below its end of file.
    close(sv[0]);
    delete req;
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(sv[1]);
    return out;
  }

  // Without a blank line, find() gives npos, and npos + 4 wraps to 3, so at most three characters
  // come back.
  static std::string head(const std::string &r) { return r.substr(0, r.find("\r\n\r\n") + 4); }
  static std::string body(const std::string &r) {
    size_t p = r.find("\r\n\r\n");
    return p == std::string::npos ? "" : r.substr(p + 4);
  }
  // Every header line ends in CR LF, and the head ends with an empty line.
  static void expect_crlf(const std::string &r) {
    std::string h = head(r);
    // Catches an answer with no end of head, for which head() returns fewer than 4 characters.
    ASSERT_GE(h.size(), 4u) << r;
    for (size_t i = 0; i < h.size(); i++) {
      if (h[i] == '\n') {
        ASSERT_TRUE(i > 0 && h[i - 1] == '\r') << h;
      }
      // The reverse check: a CR on its own fails as well as a lone LF.
      if (h[i] == '\r') {
        ASSERT_TRUE(i + 1 < h.size() && h[i + 1] == '\n') << h;
      }
    }
  }
};

#endif
