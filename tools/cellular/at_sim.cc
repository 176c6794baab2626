// at-sim: a simulated AT-command modem (the control port of an ECM, RNDIS
// or NCM module) on a pseudo-terminal in raw mode.
//   at-sim --pty LINK [--log FILE] [option...]
// The slave's path is linked at LINK and "ready <path>" printed. After
// "at+cfun=1,1" (and on SIGHUP) the modem hangs up by closing the master,
// then links a fresh pty at LINK, as a module that restarts and comes back;
// its NAT setting survives. SIGUSR1 drops the data call (with a
// +HNETDEVSTATUS line on the newer generation); SIGUSR2 sends a burst of
// unsolicited registration lines and an SMS notification pair.
// Options:
//   --old             no AT+HNETDEVSTATUS: the older call commands
//   --nat N           the module's NAT setting (default 0)
//   --revision TEXT   AT+CGMR answer
//   --pin PIN         the SIM waits for this PIN
//   --no-sim          AT+CPIN? answers +CME ERROR: 10
//   --unregistered    +COPS without an operator
//   --address A       the call's IPv4 address (dotted)
//   --hex             report it as eight hex digits, little-endian
//   --status-polls N  negative status answers after a connect (default 0)
//   --flood N         N unsolicited lines before the answer to AT+CIMI
//   --nsa             the serving cell is NR5G-NSA
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int sig) {
  char c = static_cast<char>(sig);
  ssize_t n = write(signal_pipe[1], &c, 1);
  (void)n;
}

struct Context {
  bool defined = false;
  int type = 1;
  std::string apn, user, password;
  int auth = 0;
};

struct Modem {
  // Settings.
  bool newer = true;
  int nat = 0;
  std::string revision = "SIMAT01-V1.0";
  std::string pin;
  bool no_sim = false;
  bool registered = true;
  std::string address = "192.0.2.10";
  bool hex = false;
  int status_polls = 0;
  int flood = 0;
  bool nsa = false;
  // State of one power cycle.
  bool echo = true;
  bool sim_ready = true;
  bool active = false;  // context activated (older generation)
  bool up = false;      // data call
  int polls_left = 0;
  Context ctx[17];
};

Modem modem;
FILE *logf = nullptr;
int master = -1;
std::string link_path;

void logline(const char *fmt, const std::string &text) {
  if (!logf) return;
  fprintf(logf, fmt, text.c_str());
  fflush(logf);
}

void put(const std::string &text) {
  const char *p = text.data();
  size_t left = text.size();
  while (left && master >= 0) {
    ssize_t n = write(master, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      struct pollfd pfd = {master, POLLOUT, 0};
      poll(&pfd, 1, 1000);
      continue;
    }
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void line(const std::string &text) { put("\r\n" + text + "\r\n"); }
void ok() { line("OK"); }
void error() { line("ERROR"); }

bool open_port() {
  int slave;
  char name[128];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    perror("openpty");
    return false;
  }
  struct termios tio;
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  // The slave stays open only until the manager has it: a pty whose slave
  // was never opened reports a hang-up on the master.
  close(slave);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  std::string tmp = link_path + ".new";
  unlink(tmp.c_str());
  if (symlink(name, tmp.c_str()) != 0 || rename(tmp.c_str(), link_path.c_str()) != 0) {
    perror(link_path.c_str());
    return false;
  }
  logline("port %s\n", name);
  return true;
}

void power_cycle() {
  logline("hangup%s\n", "");
  unlink(link_path.c_str());
  close(master);
  master = -1;
  int nat = modem.nat;
  Modem fresh = modem;
  fresh.echo = true;
  fresh.sim_ready = modem.pin.empty();
  fresh.active = fresh.up = false;
  fresh.polls_left = 0;
  fresh.nat = nat;
  modem = fresh;
  struct timespec ts = {0, 300 * 1000000L};
  nanosleep(&ts, nullptr);
  if (!open_port()) exit(1);
}

std::string address_field() {
  if (!modem.hex) return modem.address;
  struct in_addr a;
  if (inet_pton(AF_INET, modem.address.c_str(), &a) != 1) return "0";
  uint32_t v = ntohl(a.s_addr);
  char buf[16];
  snprintf(buf, sizeof(buf), "%02X%02X%02X%02X", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
  return buf;
}

bool starts(const std::string &s, const char *prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// "a,b,c" with quoted fields, quotes removed.
std::vector<std::string> fields(const std::string &s) {
  std::vector<std::string> v(1);
  bool quoted = false;
  for (char c : s) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      v.emplace_back();
    } else {
      v.back() += c;
    }
  }
  return v;
}

int cid_of(const std::string &s) {
  int c = atoi(s.c_str());
  return c >= 1 && c <= 16 ? c : 1;
}

void registration_line(const char *name) {
  line(std::string(name) + ": 2," + (modem.registered ? "1" : "2") + ",\"1A2B\",\"01C3D4E5\",7");
}

// false: hang up after this answer.
bool answer(const std::string &cmd) {
  if (cmd.empty()) return true;
  if (modem.echo) put(cmd + "\r");
  if (cmd == "ATE0Q0V1") {
    modem.echo = false;
    ok();
  } else if (cmd == "AT") {
    ok();
  } else if (cmd == "AT+HCFG=\"usbnet\"") {
    line("+HCFG: \"usbnet\",1");
    ok();
  } else if (cmd == "AT+HNETDEVCTL=?") {
    line("+HNETDEVCTL: (0-1),(1-16),(0-1)");
    ok();
  } else if (cmd == "AT+CGREG=2" || cmd == "AT+CEREG=2" || cmd == "AT+C5GREG=2") {
    ok();
  } else if (cmd == "AT+HNETDEVSTATUS=?") {
    if (modem.newer) {
      line("+HNETDEVSTATUS: (1-16)");
      ok();
    } else {
      error();
    }
  } else if (cmd == "AT+HCFG=\"NAT\"") {
    line("+HCFG: \"NAT\"," + std::to_string(modem.nat));
    ok();
  } else if (starts(cmd, "AT+HCFG=\"NAT\",")) {
    modem.nat = atoi(cmd.c_str() + 14);
    ok();
  } else if (cmd == "at+cfun=1,1") {
    ok();
    return false;
  } else if (cmd == "AT+CGMR") {
    line(modem.revision);
    ok();
  } else if (cmd == "AT+CPIN?") {
    if (modem.no_sim) {
      line("+CME ERROR: 10");
    } else {
      line(modem.sim_ready ? "+CPIN: READY" : "+CPIN: SIM PIN");
      ok();
    }
  } else if (starts(cmd, "AT+CPIN=")) {
    if (!modem.pin.empty() && cmd.substr(8) == modem.pin) {
      modem.sim_ready = true;
      ok();
    } else {
      line("+CME ERROR: 16");
    }
  } else if (cmd == "AT+HCCID") {
    line("+HCCID: 89860000000000000001");
    ok();
  } else if (cmd == "AT+CIMI") {
    for (int i = 0; i < modem.flood; i++) {
      registration_line("+CEREG");
      if (modem.newer) line("+HNETDEVSTATUS: " + (modem.up ? address_field() : std::string("0")));
    }
    line("001010123456789");
    ok();
  } else if (starts(cmd, "AT+HICSGP=")) {
    std::vector<std::string> f = fields(cmd.substr(10));
    Context &c = modem.ctx[cid_of(f[0])];
    if (f.size() == 1) {
      if (c.defined)
        line("+HICSGP: " + std::to_string(c.type) + ",\"" + c.apn + "\",\"" + c.user + "\",\"" + c.password + "\"," +
             std::to_string(c.auth));
      ok();
    } else if (f.size() == 6) {
      c.defined = true;
      c.type = atoi(f[1].c_str());
      c.apn = f[2];
      c.user = f[3];
      c.password = f[4];
      c.auth = atoi(f[5].c_str());
      ok();
    } else {
      error();
    }
  } else if (cmd == "AT+CGDCONT?") {
    static const char *const types[] = {"NULL", "IP", "IPV6", "IPV4V6"};
    for (int i = 1; i <= 16; i++)
      if (modem.ctx[i].defined)
        line("+CGDCONT: " + std::to_string(i) + ",\"" + types[modem.ctx[i].type & 3] + "\",\"" + modem.ctx[i].apn +
             "\"");
    ok();
  } else if (starts(cmd, "AT+CGDCONT=")) {
    std::vector<std::string> f = fields(cmd.substr(11));
    Context &c = modem.ctx[cid_of(f[0])];
    c.defined = true;
    c.type = f.size() > 1 && f[1] == "IPV4V6" ? 3 : f.size() > 1 && f[1] == "IPV6" ? 2 : 1;
    c.apn = f.size() > 2 ? f[2] : "";
    ok();
  } else if (cmd == "AT+COPS=3,0;+COPS?;+COPS=3,1;+COPS?;+COPS=3,2;+COPS?") {
    if (modem.registered) {
      line("+COPS: 0,0,\"SIMNET\",7");
      line("+COPS: 0,1,\"SIM\",7");
      line("+COPS: 0,2,\"00101\",7");
    } else {
      line("+COPS: 0");
      line("+COPS: 0");
      line("+COPS: 0");
    }
    ok();
  } else if (cmd == "at+cops?") {
    line(modem.registered ? "+COPS: 0,0,\"SIMNET\",7" : "+COPS: 0");
    ok();
  } else if (cmd == "AT+CEREG?") {
    registration_line("+CEREG");
    ok();
  } else if (cmd == "AT+CGREG?" || cmd == "AT+C5GREG?") {
    line(std::string(cmd == "AT+CGREG?" ? "+CGREG" : "+C5GREG") + ": 2," + (modem.registered ? "1" : "2"));
    ok();
  } else if (cmd == "at+heng=\"servingcell\"") {
    line(modem.nsa ? "+HENG: \"servingcell\",\"NR5G-NSA\",001,01,-80"
                   : "+HENG: \"servingcell\",\"NOCONN\",\"LTE\",\"FDD\",001,01");
    ok();
  } else if (cmd == "at+hendc") {
    line("+HENDC: 1,1,1,1");
    ok();
  } else if (starts(cmd, "AT+HNETDEVSTATUS=") && modem.newer) {
    if (modem.up && modem.polls_left == 0) {
      line("+HNETDEVSTATUS: " + address_field() + ",00FFFFFF,0100A8C0,0100A8C0");
      ok();
    } else {
      if (modem.polls_left > 0) modem.polls_left--;
      error();
    }
  } else if (starts(cmd, "AT+HNETDEVCTL=") && cmd != "AT+HNETDEVCTL=?") {
    std::vector<std::string> f = fields(cmd.substr(14));
    if (f.size() != 3) {
      error();
    } else if (modem.newer) {
      // A repeated connect while connecting does not start the wait again.
      bool want = f[1] == "1";
      if (want && !modem.up) modem.polls_left = modem.status_polls;
      if (!want) modem.polls_left = 0;
      modem.up = want;
      ok();
    } else {
      bool want = f[0] == "1";
      if (want && !modem.active) {
        error();
      } else {
        modem.up = want;
        ok();
      }
    }
  } else if (cmd == "AT+HNETDEVCTL?" && !modem.newer) {
    line(std::string("+HNETDEVCTL: ") + (modem.up ? "1" : "0") + ",1,1," + (modem.up ? "1" : "0"));
    ok();
  } else if (cmd == "AT+CGACT?") {
    line(std::string("+CGACT: 1,") + (modem.active ? "1" : "0"));
    ok();
  } else if (cmd == "AT+CGACT=1,1") {
    modem.active = modem.registered;
    if (modem.active)
      ok();
    else
      line("+CME ERROR: 30");
  } else if (starts(cmd, "AT+CGPADDR=")) {
    if (modem.active && modem.up) {
      line("+CGPADDR: 1,\"" + modem.address + "\"");
      ok();
    } else {
      line("+CGPADDR: 1,\"0.0.0.0\"");
      ok();
    }
  } else {
    error();
  }
  return true;
}

void on_cue(char sig) {
  if (sig == SIGHUP) {
    power_cycle();
  } else if (sig == SIGUSR1) {
    logline("drop%s\n", "");
    modem.up = false;
    if (modem.newer) line("+HNETDEVSTATUS: 0");
  } else if (sig == SIGUSR2) {
    logline("burst%s\n", "");
    for (int i = 0; i < 200; i++) {
      registration_line("+CEREG");
      registration_line("+CGREG");
    }
    put("\r\n+CMT: ,24\r\n07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07\r\n");
  }
}

}  // namespace

int main(int argc, char **argv) {
  signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> const char * {
      if (i + 1 >= argc) {
        fprintf(stderr, "at-sim: %s needs a value\n", a.c_str());
        exit(2);
      }
      return argv[++i];
    };
    if (a == "--pty") {
      link_path = value();
    } else if (a == "--log") {
      logf = fopen(value(), "ae");
      if (!logf) {
        perror("log");
        return 2;
      }
    } else if (a == "--old") {
      modem.newer = false;
    } else if (a == "--nat") {
      modem.nat = atoi(value());
    } else if (a == "--revision") {
      modem.revision = value();
    } else if (a == "--pin") {
      modem.pin = value();
      modem.sim_ready = false;
    } else if (a == "--no-sim") {
      modem.no_sim = true;
    } else if (a == "--unregistered") {
      modem.registered = false;
    } else if (a == "--address") {
      modem.address = value();
    } else if (a == "--hex") {
      modem.hex = true;
    } else if (a == "--status-polls") {
      modem.status_polls = atoi(value());
    } else if (a == "--flood") {
      modem.flood = atoi(value());
    } else if (a == "--nsa") {
      modem.nsa = true;
    } else {
      fprintf(stderr, "at-sim: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (link_path.empty()) {
    fprintf(stderr, "usage: at-sim --pty LINK [--log FILE] [option...]\n");
    return 2;
  }
  if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = on_signal;
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGHUP, SIGUSR1, SIGUSR2}) sigaction(s, &sa, nullptr);
  if (!open_port()) return 1;
  printf("ready %s\n", link_path.c_str());
  fflush(stdout);

  std::string partial;
  bool opened = false;  // the manager has had the slave open
  for (;;) {
    struct pollfd pfd[2] = {{master, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
    if (poll(pfd, 2, opened ? -1 : 20) < 0 && errno != EINTR) return 1;
    if (pfd[1].revents & POLLIN) {
      char sig;
      while (read(signal_pipe[0], &sig, 1) == 1) on_cue(sig);
      continue;
    }
    if (pfd[0].revents & POLLIN) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof(buf));
      if (n > 0) {
        opened = true;
        partial.append(buf, static_cast<size_t>(n));
        size_t cr;
        while ((cr = partial.find_first_of("\r\n")) != std::string::npos) {
          std::string cmd = partial.substr(0, cr);
          partial.erase(0, cr + 1);
          if (cmd.empty()) continue;
          logline("rx %s\n", cmd);
          if (!answer(cmd)) {
            // The module takes a moment to go down after its answer.
            struct timespec ts = {0, 300 * 1000000L};
            nanosleep(&ts, nullptr);
            partial.clear();
            power_cycle();
            opened = false;
            break;
          }
        }
        continue;
      }
    }
    // The manager closed its end: wait for it to open the port again.
    if (pfd[0].revents & POLLHUP) {
      if (opened) {
        // A new open of the same slave is still possible; keep waiting
        // without spinning.
        opened = false;
      }
      struct timespec ts = {0, 20 * 1000000L};
      nanosleep(&ts, nullptr);
    }
  }
}
