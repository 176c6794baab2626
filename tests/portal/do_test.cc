// The "/do" commands of the portal's own server with the client list,
// the firewall commands and the lease file behind them (a private /var).
#include <gtest/gtest.h>

#include <string>

#include "portal/client.h"
#include "tests/portal/serve_fixture.h"

namespace {

class PortalDo : public PortalServe {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    ASSERT_EQ(testsupport::private_tmpfs("/var"), "");
    PortalServe::SetUp();
  }
};

TEST_F(PortalDo, DoCommandsDriveTheClientList) {
  // auth mode 0: any login of a client in the ARP table; once only.
  std::string r = get("/do?cmd=1");
  EXPECT_EQ(r.rfind("HTTP/1.0 302 Moved\r\nLocation: http://example.com/welcome\r\n", 0), 0u) << r;
  gtclient_rec *c = gtclient_find_by_ip(&g_gtclient_list, ip("192.168.1.57"), 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->state, 1u);
  EXPECT_EQ(c->auth_time, 1000);
  size_t rules = hooks::commands.size();
  get("/do?cmd=1&user=&pass=");
  EXPECT_EQ(hooks::commands.size(), rules);
  // No ARP entry: the start page.
  EXPECT_EQ(body(get("/do?cmd=1", "192.168.1.1:1025", "", "192.168.1.99")), "start page\n");
  // Other numbers and non-numbers: the start page.
  EXPECT_EQ(body(get("/do?cmd=9")), "start page\n");
  EXPECT_EQ(body(get("/do?cmd=x")), "start page\n");
  // Logout of the requester.
  r = get("/do?cmd=3&mac=00:01:02:03:04:05");
  EXPECT_NE(r.find("Content-Length: 2\r\n"), std::string::npos);
  EXPECT_EQ(body(r), "OK");
  EXPECT_EQ(c->state, 2u);
  // SMS without a mobile number: no answer at all.
  EXPECT_EQ(get("/do?cmd=4"), "");
  // The 129th variable is ignored, the 128th is not.
  std::string vars;
  for (int i = 0; i < 127; i++) {
    vars += 'v';
    vars += std::to_string(i);
    vars += "=1&";
  }
  EXPECT_EQ(body(get("/do?" + vars + "cmd=3")), "OK");
  EXPECT_NE(get("/do?" + vars + "w=1&cmd=3").find("404 Not Found"), std::string::npos);
}

TEST_F(PortalDo, RedirectTargetsWithControlBytesOrTooLongFallBack) {
  const char *bad[] = {"http://evil/%0d%0aSet-Cookie:%20x=1", "http://a/%07", "http://a/%0a"};
  for (const char *url : bad) {
    snprintf(g_gatrix.redirect_url, sizeof g_gatrix.redirect_url, "%s", url);
    std::string r = get("/do?cmd=1");
    EXPECT_NE(r.find("\r\nLocation: http://192.168.1.1:1026\r\n"), std::string::npos) << url << r;
    expect_crlf(r);
  }
  std::string longurl = "http://a/" + std::string(1010, 'b');
  snprintf(g_gatrix.redirect_url, sizeof g_gatrix.redirect_url, "%s", longurl.c_str());
  EXPECT_NE(get("/do?cmd=1").find("\r\nLocation: http://192.168.1.1:1026\r\n"), std::string::npos);
  snprintf(g_gatrix.redirect_url, sizeof g_gatrix.redirect_url, "http://a/b%%20c+d");
  EXPECT_NE(get("/do?cmd=1").find("\r\nLocation: http://a/b c d\r\n"), std::string::npos);
}

}  // namespace
