// gobinet-sim: the simulated QMI modem behind GobiNet-style control nodes.
//   gobinet-sim [--scenario FILE] [--log FILE] --mount DIR
// Mounts a FUSE file system at DIR holding one node, "qcqmi". Each open of
// it is a client of its own: the bind ioctl (0x8BE1, its integer argument
// the QMI service) takes a client id from the modem, a write carries one
// QMI SDU of that service, a read returns one SDU addressed to that client
// (EAGAIN while none waits and the file is non-blocking), poll reports
// readable SDUs, and the close releases the client. The modem itself is the
// one of qmi-sim, spoken to over a datagram pair as a driver would.
// "ready" is printed once mounted.
#define FUSE_USE_VERSION 35

#include <errno.h>
#include <fuse.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/cellular/qmi_sim.h"

namespace {

constexpr unsigned BIND_SERVICE = 0x8BE1;
constexpr char NODE[] = "/qcqmi";
constexpr size_t QMUX_HDR = 6;

using Bytes = std::vector<uint8_t>;

struct Client {
  uint8_t service = 0, cid = 0;
  bool bound = false;
  std::deque<Bytes> sdus;
  struct fuse_pollhandle *ph = nullptr;
};

std::mutex mu;
std::condition_variable cv;
std::set<Client *> clients;
int modem_fd = -1;
uint8_t ctl_tid = 0;
// Control answers by transaction id, for the bind waiting on one.
std::vector<Bytes> ctl_answers;

void wake(Client *c) {
  if (c->ph) {
    fuse_notify_poll(c->ph);
    fuse_pollhandle_destroy(c->ph);
    c->ph = nullptr;
  }
}

void send_ctl(uint8_t tid, uint16_t msg, const Bytes &value) {
  Bytes m = {1, 0, 0, 0, 0, 0, 0, tid, static_cast<uint8_t>(msg), static_cast<uint8_t>(msg >> 8), 0, 0};
  Bytes tlv = {1, static_cast<uint8_t>(value.size()), 0};
  tlv.insert(tlv.end(), value.begin(), value.end());
  m[10] = static_cast<uint8_t>(tlv.size());
  m.insert(m.end(), tlv.begin(), tlv.end());
  m[1] = static_cast<uint8_t>((m.size() - 1) & 0xFF);
  m[2] = static_cast<uint8_t>((m.size() - 1) >> 8);
  ssize_t n = send(modem_fd, m.data(), m.size(), MSG_NOSIGNAL);
  (void)n;
}

// Messages from the modem: control answers for the binds, service SDUs to
// the client they name.
void from_modem() {
  uint8_t buf[8192];
  for (;;) {
    ssize_t n = recv(modem_fd, buf, sizeof(buf), 0);
    if (n <= 0) return;
    if (static_cast<size_t>(n) < QMUX_HDR + 1 || buf[0] != 1) continue;
    std::lock_guard<std::mutex> lock(mu);
    if (buf[4] == 0) {
      // Answers nobody waits for (the releases) do not pile up.
      if (ctl_answers.size() > 32) ctl_answers.erase(ctl_answers.begin());
      ctl_answers.emplace_back(buf, buf + n);
      cv.notify_all();
      continue;
    }
    for (Client *c : clients) {
      if (!c->bound || c->service != buf[4] || (buf[5] != c->cid && buf[5] != 0xFF)) continue;
      c->sdus.emplace_back(buf + QMUX_HDR, buf + n);
      wake(c);
    }
    cv.notify_all();
  }
}

Client *client_of(struct fuse_file_info *fi) { return reinterpret_cast<Client *>(fi->fh); }

int sim_getattr(const char *path, struct stat *st, struct fuse_file_info *) {
  memset(st, 0, sizeof(*st));
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (strcmp(path, NODE) == 0) {
    st->st_mode = S_IFREG | 0666;
    st->st_nlink = 1;
    return 0;
  }
  return -ENOENT;
}

int sim_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info *,
                enum fuse_readdir_flags) {
  if (strcmp(path, "/") != 0) return -ENOENT;
  fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, NODE + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int sim_open(const char *path, struct fuse_file_info *fi) {
  if (strcmp(path, NODE) != 0) return -ENOENT;
  Client *c = new Client;
  fi->fh = reinterpret_cast<uint64_t>(c);
  fi->direct_io = 1;
  fi->nonseekable = 1;
  std::lock_guard<std::mutex> lock(mu);
  clients.insert(c);
  return 0;
}

int sim_release(const char *, struct fuse_file_info *fi) {
  Client *c = client_of(fi);
  std::lock_guard<std::mutex> lock(mu);
  clients.erase(c);
  if (c->bound) send_ctl(++ctl_tid, 0x23, Bytes{c->service, c->cid});
  if (c->ph) fuse_pollhandle_destroy(c->ph);
  delete c;
  return 0;
}

int sim_ioctl(const char *, unsigned int cmd, void *arg, struct fuse_file_info *fi, unsigned int, void *) {
  if (cmd != BIND_SERVICE) return -ENOTTY;
  Client *c = client_of(fi);
  uint8_t service = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(arg));
  std::unique_lock<std::mutex> lock(mu);
  if (c->bound) return -EBUSY;
  uint8_t tid = ++ctl_tid;
  send_ctl(tid, 0x22, Bytes{service});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    for (auto it = ctl_answers.begin(); it != ctl_answers.end(); ++it) {
      const Bytes &a = *it;
      if (a.size() < 12 || a[7] != tid) continue;
      // Result TLV 0x02 (result, error), then TLV 0x01 {service, client}.
      bool ok = a.size() >= 24 && a[12] == 0x02 && a[15] == 0 && a[16] == 0 && a[19] == 0x01 && a[22] == service;
      if (ok) {
        c->service = service;
        c->cid = a[23];
        c->bound = true;
      }
      ctl_answers.erase(it);
      return ok ? 0 : -EIO;
    }
    if (cv.wait_until(lock, deadline) == std::cv_status::timeout) return -ETIMEDOUT;
  }
}

int sim_write(const char *, const char *buf, size_t size, off_t, struct fuse_file_info *fi) {
  Client *c = client_of(fi);
  std::lock_guard<std::mutex> lock(mu);
  if (!c->bound) return -EINVAL;
  size_t len = size + QMUX_HDR - 1;
  Bytes m = {1, static_cast<uint8_t>(len & 0xFF), static_cast<uint8_t>(len >> 8), 0, c->service, c->cid};
  m.insert(m.end(), buf, buf + size);
  if (send(modem_fd, m.data(), m.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(m.size())) return -EIO;
  return static_cast<int>(size);
}

int sim_read(const char *, char *buf, size_t size, off_t, struct fuse_file_info *fi) {
  Client *c = client_of(fi);
  std::unique_lock<std::mutex> lock(mu);
  while (c->sdus.empty()) {
    if (fi->flags & O_NONBLOCK) return -EAGAIN;
    cv.wait(lock);
  }
  Bytes sdu = std::move(c->sdus.front());
  c->sdus.pop_front();
  size_t n = std::min(size, sdu.size());
  memcpy(buf, sdu.data(), n);
  return static_cast<int>(n);
}

int sim_poll(const char *, struct fuse_file_info *fi, struct fuse_pollhandle *ph, unsigned *revents) {
  Client *c = client_of(fi);
  std::lock_guard<std::mutex> lock(mu);
  if (ph) {
    if (c->ph) fuse_pollhandle_destroy(c->ph);
    c->ph = ph;
  }
  *revents = POLLOUT | (c->sdus.empty() ? 0 : POLLIN);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  qmisim::Scenario s;
  FILE *log = nullptr;
  const char *mount_dir = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    const char *v = argv[i + 1];
    int taken = qmisim::common_option("gobinet-sim", a, v, &s, &log);
    if (taken < 0) return 2;
    if (taken) continue;
    if (a == "--mount") {
      mount_dir = v;
    } else {
      fprintf(stderr, "gobinet-sim: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (!mount_dir || argc % 2 == 0) {
    fprintf(stderr, "usage: gobinet-sim [--scenario FILE] [--log FILE] --mount DIR\n");
    return 2;
  }
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
    perror("socketpair");
    return 1;
  }
  modem_fd = sv[0];
  std::thread modem([&] { qmisim::serve(s, sv[1], qmisim::Channel::DATAGRAM, -1, log); });
  modem.detach();
  std::thread reader(from_modem);
  reader.detach();

  struct fuse_operations ops;
  memset(&ops, 0, sizeof(ops));
  ops.getattr = sim_getattr;
  ops.readdir = sim_readdir;
  ops.open = sim_open;
  ops.release = sim_release;
  ops.ioctl = sim_ioctl;
  ops.read = sim_read;
  ops.write = sim_write;
  ops.poll = sim_poll;
  char prog[] = "gobinet-sim";
  char *fargv[] = {prog, nullptr};
  struct fuse_args args = FUSE_ARGS_INIT(1, fargv);
  struct fuse *f = fuse_new(&args, &ops, sizeof(ops), nullptr);
  if (!f || fuse_mount(f, mount_dir) != 0) {
    fprintf(stderr, "gobinet-sim: cannot mount %s\n", mount_dir);
    return 1;
  }
  fuse_set_signal_handlers(fuse_get_session(f));
  printf("ready\n");
  fflush(stdout);
  struct fuse_loop_config cfg;
  memset(&cfg, 0, sizeof(cfg));
  cfg.max_idle_threads = 10;
  int rc = fuse_loop_mt(f, &cfg);
  fuse_remove_signal_handlers(fuse_get_session(f));
  fuse_unmount(f);
  fuse_destroy(f);
  return rc == 0 ? 0 : 1;
}
