// The access class at the real terminal listener (clients bound to
// 127.x.y.z sources inside the sandbox), and "password 8" lines of the
// start-up file with hashes made by an independent crypt.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shell/filter.h"
#include "shell/vty_config.h"
#include "tests/shell/vty_fixture.h"

namespace {

class Listener : public ::testing::Test {
 protected:
  vtytest::Session s;
  FILE *log_file = nullptr;
  unsigned short port = 0;
  void SetUp() override {
    REQUIRE_SANDBOX();
    access_list_init();
    sort_node();
    log_file = tmpfile();
    olog_default->file = log_file;
    olog_default->destinations |= OLOG_DEST_FILE;
    olog_default->max_priority = LOG_DEBUG;
    port = free_port();
    vty_serv_sock("127.0.0.1", port, nullptr);
  }
  void TearDown() override {
    olog_default->destinations &= ~OLOG_DEST_FILE;
    olog_default->file = nullptr;
    if (log_file) fclose(log_file);
    access_list_reset();
    if (vty_access_class_name) ofree(MEM_VTY, vty_access_class_name);
    vty_access_class_name = nullptr;
  }
  static unsigned short free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
  }
  std::string log_text() {
    fflush(log_file);
    rewind(log_file);
    std::string out;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, log_file)) > 0) out.append(b, n);
    return out;
  }
  void configure(const std::vector<std::string> &lines) {
    struct vty *v = vty_new();
    v->fd = -1;
    v->node = CONFIG_NODE;
    std::string text;
    for (const auto &l : lines) text += l + "\n";
    FILE *fp = fmemopen(&text[0], text.size(), "r");
    EXPECT_EQ(vty_config_lines(v, fp), CMD_RESULT_OK);
    fclose(fp);
    vty_close(v);
  }
  // Connects from the source address; the bytes the daemon sent, and
  // whether it closed the connection.
  std::pair<std::string, bool> connect_from(const char *source) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_aton(source, &a.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << source;
    a.sin_port = htons(port);
    inet_aton("127.0.0.1", &a.sin_addr);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    std::string got;
    bool closed = false;
    for (int i = 0; i < 50 && !closed; i++) {
      vtytest::pump();
      char b[1024];
      ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
      if (n > 0) got.append(b, static_cast<size_t>(n));
      if (n == 0) closed = true;
      if (n < 0 && got.find("Password: ") != std::string::npos) break;
      if (n < 0) usleep(2000);
    }
    close(fd);
    vtytest::pump();
    return {got, closed};
  }
};

TEST_F(Listener, AccessClassRefusesDeniedSourcesBeforeAnyByte) {
  struct Case {
    std::vector<std::string> lines;  // start-up lines, the class included
    const char *source;
    bool admitted;
  };
  const Case cases[] = {
      {{"access-list 10 permit 127.0.0.0 0.0.0.255", "line vty", "access-class 10"}, "127.0.0.9", true},
      {{"access-list 10 permit 127.0.0.0 0.0.0.255", "line vty", "access-class 10"}, "127.0.1.1", false},
      {{"access-list mgmt permit 127.0.0.2/32", "access-list mgmt deny any", "line vty", "access-class mgmt"},
       "127.0.0.2", true},
      {{"access-list mgmt permit 127.0.0.2/32", "access-list mgmt deny any", "line vty", "access-class mgmt"},
       "127.0.0.3", false},
      // No such list, or a list of remarks only: nobody is locked out.
      {{"line vty", "access-class nolist"}, "127.0.3.3", true},
      {{"access-list 7 remark only words", "line vty", "access-class 7"}, "127.0.3.3", true},
      {{"no access-list 20 permit any", "line vty", "access-class 20"}, "127.0.3.3", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines[0] + " / " + c.source);
    access_list_reset();
    configure(c.lines);
    auto [bytes, closed] = connect_from(c.source);
    std::string refusal = std::string("Vty connection refused from ") + c.source + "\n";
    if (c.admitted) {
      EXPECT_NE(bytes.find("User Access Verification"), std::string::npos);
      EXPECT_FALSE(closed);
      EXPECT_EQ(log_text().find(refusal), std::string::npos);
    } else {
      EXPECT_EQ(bytes, "");
      EXPECT_TRUE(closed);
      EXPECT_NE(log_text().find(refusal), std::string::npos) << log_text();
    }
  }
}

TEST_F(Listener, PasswordLinesTakeHashesMadeElsewhere) {
  for (const char *method : {"sha512", "des", "md5"}) {
    SCOPED_TRACE(method);
    auto made = testsupport::run({"busybox", "mkpasswd", "-m", method, "Secret7"});
    ASSERT_EQ(made.exit_code, 0);
    std::string hash = made.out.substr(0, made.out.find('\n'));
    configure({"password 8 " + hash});
    EXPECT_EQ(std::string(host.login_crypt), hash);
    vtytest::Peer p;
    s.connect(p);
    p.take();
    p.send("Secret7\r\n");
    EXPECT_EQ(p.session()->node, VIEW_NODE);
    vtytest::Peer q;
    s.connect(q);
    q.take();
    q.send("secret7\r\n");
    EXPECT_EQ(q.session()->node, AUTH_NODE);
  }
}

}  // namespace
