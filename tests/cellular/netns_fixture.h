// The world of an end-to-end run of harvon-CM, built inside the sandbox:
//   - wwan0, the modem's data interface, is one end of a veth pair whose
//     other end (dhcp0, 192.0.2.1/24) sits in a second network namespace,
//     where dnsmasq serves DHCP with a reservation for wwan0's MAC;
//   - br0, a bridge with a known MAC, is the LAN that `lan_ifname` names in
//     a configuration store of our own (NVRAM_FILE);
//   - a fake sysfs over /sys describes one USB QMI modem (cdc-wdm0, wwan0,
//     its qmi/raw_ip and link_state attributes);
//   - a tmpfs over /dev holds the few real nodes programs need and
//     /dev/cdc-wdm0, the simulated modem's pty;
//   - /etc/resolv.conf is a symlink into the run's temporary directory, so
//     a rename over it works as on the router.
// Nothing here is undone on the host: the sandbox's mount and network
// namespaces vanish with it; the unmounts at the end only matter for a
// process that runs several cases.
#ifndef TESTS_CELLULAR_NETNS_FIXTURE_H
#define TESTS_CELLULAR_NETNS_FIXTURE_H

#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/nvram/nvram.h"
#include "tests/cellular/sysfs_fixture.h"
#include "tests/support/support.h"

namespace e2e {

constexpr char WWAN_MAC[] = "02:00:00:00:00:01";
constexpr char LAN_MAC[] = "02:00:00:aa:bb:cc";
constexpr char PEER_ADDR[] = "192.0.2.1";
constexpr char LEASE_ADDR[] = "192.0.2.10";  // dnsmasq's reservation for WWAN_MAC
constexpr char LEASE_DNS[] = "192.0.2.53";

using testsupport::now_ms;

// Polls cond every few milliseconds until it holds or timeout_ms passes;
// tick runs at each round (to drain a child's output pipes).
inline bool wait_for(const std::function<bool()> &cond, int timeout_ms, const std::function<void()> &tick = nullptr) {
  long end = now_ms() + timeout_ms;
  for (;;) {
    if (tick) tick();
    if (cond()) return true;
    if (now_ms() >= end) return false;
    usleep(5000);
  }
}

// The interface's IPv4 address in dotted form; "" when it has none.
inline std::string ipv4_of(const char *ifname) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", ifname);
  ifr.ifr_addr.sa_family = AF_INET;
  std::string out;
  if (ioctl(fd, SIOCGIFADDR, &ifr) == 0) {
    struct sockaddr_in sin;
    memcpy(&sin, &ifr.ifr_addr, sizeof(sin));
    uint32_t a = ntohl(sin.sin_addr.s_addr);
    out = std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
          "." + std::to_string(a & 0xFF);
  }
  close(fd);
  return out;
}

inline std::string store_get(const char *key) {
  const char *v = nvram_get(key);
  return v ? v : "<unset>";
}

struct Options {
  bool dhcp_server = true;
  bool modem = true;                      // false: an empty sysfs, no modem at all
  std::string raw_ip = "N\n";             // the qmi/raw_ip attribute
  std::string scenario;                   // the simulator's scenario file
  bool mbim = false;                      // an MBIM modem (mbim-sim) instead of the QMI one
  bool mhi = false;                       // with mbim: on PCIe, its node /dev/mhi_MBIM
  std::vector<std::string> mbim_options;  // mbim-sim's scenario options
  // An AT modem in place of the QMI one: an ECM module whose AT port
  // (/dev/ttyUSB3) is at-sim, started with these options.
  bool at = false;
  std::vector<std::string> at_options;
  std::string ifname = "wwan0";  // the data interface
  int usb_interface = 4;         // the modem's QMI interface number
  // The simulator's pty slave bound over /dev/cdc-wdm0 rather than linked
  // there: the node stays a character device and /proc/PID/fd names it.
  bool bind_node = false;
  // GobiNet: the modem's node is /dev/<gobinet_node>, a file of
  // gobinet-sim's FUSE mount bound there (each open a client of its own),
  // announced under the interface's <gobinet_kind> directory.
  bool gobinet = false;
  std::string gobinet_node = "qcqmi1";
  std::string gobinet_kind = "GobiQMI";
  std::string vendor = "2c7c", product = "0125";  // the USB identity
  std::string log_file;                           // the managers' -f; empty: cm.log in the run's directory
};

class World {
 public:
  World() = default;
  World(const World &) = delete;
  World &operator=(const World &) = delete;
  ~World() { teardown(); }

  // Builds everything; false with error() telling the first step that failed.
  bool setup(const Options &o) {
    opt_ = o;
    return peer_namespace() && links() && store() && resolver() && fake_sys() && private_dev() &&
           (!o.dhcp_server || dhcp_server()) && (!o.modem || start_modem());
  }
  const std::string &error() const { return error_; }
  const testsupport::TempDir &dir() const { return dir_; }
  const SysfsTree &sys() const { return sys_; }
  std::string sim_log() const { return testsupport::read_file(dir_.file("sim.log")); }
  std::string cm_log() const { return testsupport::read_file(log_file()); }
  std::string resolv_conf() const { return testsupport::read_file(dir_.file("resolv.conf")); }
  std::string attr(const std::string &rel) const { return testsupport::read_file(sys_.root() + "/" + rel); }
  testsupport::Child *dnsmasq() { return dnsmasq_.get(); }
  testsupport::Child *modem() { return modem_.get(); }

  // harvon-CM with these options, its log in the run's directory.
  std::unique_ptr<testsupport::Child> start_cm(std::vector<std::string> args) {
    std::vector<std::string> argv = {testsupport::build_path("cellular/cm/harvon-CM")};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("-f");
    argv.push_back(log_file());
    return std::unique_ptr<testsupport::Child>(new testsupport::Child(argv));
  }

  // Another manager (path under the build directory) with these options.
  std::unique_ptr<testsupport::Child> start_program(const std::string &path, std::vector<std::string> args) {
    std::vector<std::string> argv = {testsupport::build_path(path)};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("-f");
    argv.push_back(log_file());
    return std::unique_ptr<testsupport::Child>(new testsupport::Child(argv));
  }

  // Runs argv in the peer namespace.
  testsupport::Result in_peer(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "--net=/proc/" + std::to_string(peer_->pid()) + "/ns/net");
    argv.insert(argv.begin(), "nsenter");
    return testsupport::run(argv);
  }

  // The modem leaves: its USB device goes from sysfs and its node from
  // /dev, then the simulator ends (the reader sees the hang-up).
  bool unplug() { return remove_usb() && remove_node(); }
  // The halves of an unplug, for a test that puts time between them: the
  // entry leaves sysfs; the node leaves /dev and the simulator ends.
  bool remove_usb() {
    std::string devices = sys_.root() + "/bus/usb/devices/";
    if (rename((devices + "1-1").c_str(), (dir_.file("gone-1-1")).c_str()) != 0 ||
        rename((devices + "1-1:1." + std::to_string(opt_.usb_interface)).c_str(), dir_.file("gone-if").c_str()) != 0)
      return fail("unplug sysfs");
    return true;
  }
  bool remove_node() {
    std::string node = opt_.gobinet ? "/dev/" + opt_.gobinet_node : "/dev/cdc-wdm0";
    if (opt_.bind_node || opt_.gobinet) {
      umount2(node.c_str(), MNT_DETACH);
      mounted_.erase(std::remove(mounted_.begin(), mounted_.end(), node), mounted_.end());
    }
    unlink(node.c_str());
    modem_.reset();
    if (opt_.gobinet) {
      std::string mnt = dir_.file("gobi");
      umount2(mnt.c_str(), MNT_DETACH);
      mounted_.erase(std::remove(mounted_.begin(), mounted_.end(), mnt), mounted_.end());
    }
    return true;
  }
  // It comes back, with a fresh simulator.
  bool replug() {
    std::string devices = sys_.root() + "/bus/usb/devices/";
    if (rename(dir_.file("gone-1-1").c_str(), (devices + "1-1").c_str()) != 0 ||
        rename(dir_.file("gone-if").c_str(), (devices + "1-1:1." + std::to_string(opt_.usb_interface)).c_str()) != 0)
      return fail("replug sysfs");
    return start_modem();
  }

  void teardown() {
    modem_.reset();
    dnsmasq_.reset();
    peer_.reset();
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    mounted_.clear();
    if (links_made_) {
      testsupport::run({"ip", "link", "del", opt_.ifname});
      testsupport::run({"ip", "link", "del", "br0"});
      links_made_ = false;
    }
  }

 private:
  bool fail(const std::string &what) {
    if (error_.empty()) error_ = what;
    return false;
  }
  bool ip(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::Result r = testsupport::run(argv);
    return r.exit_code == 0 || fail("ip " + args[0] + " " + args[1] + ": " + r.err);
  }
  bool peer_ip(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::Result r = in_peer(argv);
    return r.exit_code == 0 || fail("peer ip: " + r.err);
  }

  // A process kept alive in a network namespace of its own.
  bool peer_namespace() {
    peer_.reset(new testsupport::Child({"unshare", "--net", "--", "sleep", "3600"}));
    auto ns = [](const std::string &pid) {
      char buf[64];
      ssize_t n = readlink(("/proc/" + pid + "/ns/net").c_str(), buf, sizeof(buf) - 1);
      return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    };
    std::string mine = ns("self"), pid = std::to_string(peer_->pid());
    if (!wait_for([&] { return ns(pid) != mine && !ns(pid).empty(); }, testsupport::event_wait_ms()))
      return fail("peer namespace");
    return true;
  }

  bool links() {
    links_made_ = true;
    std::string peer = std::to_string(peer_->pid());
    return ip({"link", "add", opt_.ifname, "address", WWAN_MAC, "type", "veth", "peer", "name", "dhcp0", "netns",
               peer}) &&
           peer_ip({"address", "add", std::string(PEER_ADDR) + "/24", "dev", "dhcp0"}) &&
           peer_ip({"link", "set", "dhcp0", "up"}) && peer_ip({"link", "set", "lo", "up"}) &&
           ip({"link", "add", "br0", "address", LAN_MAC, "type", "bridge"}) && ip({"link", "set", "br0", "up"});
  }

  bool store() {
    setenv("NVRAM_FILE", dir_.file("nvram.db").c_str(), 1);
    return nvram_set("lan_ifname", "br0") == 0 || fail("store");
  }

  // The sandbox's /etc is an overlay: the link vanishes with it.
  bool resolver() {
    testsupport::write_file(dir_.file("resolv.conf"), "nameserver 192.0.2.254\n");
    unlink("/etc/resolv.conf");
    return symlink(dir_.file("resolv.conf").c_str(), "/etc/resolv.conf") == 0 || fail("resolv.conf link");
  }

  bool fake_sys() {
    sys_.dir("bus/usb/devices");
    sys_.dir("class/net");
    if (opt_.modem && opt_.mhi) {
      sys_.dir("bus/mhi_h/devices/0306_00.01.00_IP_HW0/net/wwan0");
      sys_.dir("bus/mhi_h/devices/0306_00.01.00_MBIM/mhi_uci_h/mhi_MBIM");
      sys_.file("class/net/wwan0/link_state", "0\n");
    } else if (opt_.modem && opt_.at) {
      std::string d = sys_.usb_device("1-1", "2c7c", "6005");
      std::string data = sys_.usb_interface(d, 4, "02", "06", "00", "cdc_ether");
      sys_.net(data, "wwan0");
      std::string at = sys_.usb_interface(d, 3, "ff", "00", "00", "option");
      sys_.dir(at + "/ttyUSB3");
      sys_.file("class/net/wwan0/link_state", "0\n");
      sys_.link("class/net/wwan0/device", "../../../" + data);
    } else if (opt_.modem) {
      std::string d = sys_.usb_device("1-1", opt_.vendor, opt_.product);
      std::string i = opt_.mbim ? sys_.usb_interface(d, 0, "02", "0e", "00", "cdc_mbim")
                                : sys_.usb_interface(d, opt_.usb_interface, "ff", "ff", "ff");
      sys_.net(i, opt_.ifname);
      if (opt_.gobinet) {
        sys_.node(i, opt_.gobinet_kind, opt_.gobinet_node, 245, 1);
      } else {
        sys_.node(i, "usbmisc", "cdc-wdm0", 180, 0);
        cdc_wdm_ifdir_ = i;
      }
      sys_.file("class/net/" + opt_.ifname + "/qmi/raw_ip", opt_.raw_ip);
      sys_.file("class/net/" + opt_.ifname + "/link_state", "0\n");
      sys_.link("class/net/" + opt_.ifname + "/device", "../../../" + i);
    }
    return bind(sys_.root(), "/sys");
  }

  // A tmpfs over /dev with only what the programs here open, so that the
  // control-node link is made in the sandbox and never on the host's /dev.
  // The real /dev is reachable only while the nodes are bound, then
  // detached, so no later removal of the run's directory can reach it.
  bool private_dev() {
    std::string real = dir_.file("realdev");
    mkdir(real.c_str(), 0700);
    if (mount("/dev", real.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return fail("bind /dev");
    std::string why = testsupport::private_tmpfs("/dev", "nosuid,mode=0755");
    bool ok = why.empty();
    if (ok) mounted_.push_back("/dev");
    for (const char *node : {"null", "zero", "full", "random", "urandom", "tty", "fuse"}) {
      if (!ok) break;
      std::string path = std::string("/dev/") + node;
      testsupport::write_file(path, "");
      ok = mount((real + "/" + node).c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    // New ptys come from the pts instance itself: a bound ptmx node would
    // look for its instance beside the node's old place.
    if (ok)
      ok = mkdir("/dev/pts", 0755) == 0 && mount((real + "/pts").c_str(), "/dev/pts", nullptr, MS_BIND, nullptr) == 0 &&
           symlink("pts/ptmx", "/dev/ptmx") == 0;
    if (!ok && why.empty()) why = strerror(errno);
    umount2(real.c_str(), MNT_DETACH);
    rmdir(real.c_str());
    return ok || fail("private /dev: " + why);
  }

  bool dhcp_server() {
    std::string ns = "--net=/proc/" + std::to_string(peer_->pid()) + "/ns/net";
    dnsmasq_.reset(new testsupport::Child(
        {"nsenter", ns, "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--port=0", "--interface=dhcp0",
         "--bind-interfaces", "--dhcp-range=192.0.2.100,192.0.2.150,255.255.255.0,1h",
         std::string("--dhcp-host=") + WWAN_MAC + "," + LEASE_ADDR,
         std::string("--dhcp-option=option:router,") + PEER_ADDR,
         std::string("--dhcp-option=option:dns-server,") + LEASE_DNS, "--dhcp-leasefile=" + dir_.file("leases"),
         // root: the leases file lies in the run's owner-only directory.
         "--pid-file=", "--log-facility=-", "--log-dhcp", "--user=root"}));
    if (!wait_for([&] { return dnsmasq_->err().find("DHCP, IP range") != std::string::npos || !dnsmasq_->running(); },
                  testsupport::event_wait_ms()) ||
        !dnsmasq_->running())
      return fail("dnsmasq: " + dnsmasq_->err());
    return true;
  }

  bool start_modem() {
    if (opt_.mbim) {
      std::vector<std::string> argv = {testsupport::build_path("tools/cellular/mbim-sim"), "--pty",
                                       opt_.mhi ? "/dev/mhi_MBIM" : "/dev/cdc-wdm0", "--log", dir_.file("sim.log")};
      argv.insert(argv.end(), opt_.mbim_options.begin(), opt_.mbim_options.end());
      modem_.reset(new testsupport::Child(argv));
      return modem_->wait_output("ready") || fail("mbim-sim: " + modem_->err());
    }
    if (opt_.at) {
      std::vector<std::string> argv = {testsupport::build_path("tools/cellular/at-sim"), "--pty", "/dev/ttyUSB3",
                                       "--log", dir_.file("sim.log")};
      argv.insert(argv.end(), opt_.at_options.begin(), opt_.at_options.end());
      modem_.reset(new testsupport::Child(argv));
      return modem_->wait_output("ready") || fail("at-sim: " + modem_->err());
    }
    if (opt_.gobinet) {
      std::string mnt = dir_.file("gobi");
      mkdir(mnt.c_str(), 0700);
      std::vector<std::string> argv = {testsupport::build_path("tools/cellular/gobinet-sim"), "--mount", mnt, "--log",
                                       dir_.file("sim.log")};
      if (!opt_.scenario.empty()) {
        testsupport::write_file(dir_.file("scenario"), opt_.scenario);
        argv.push_back("--scenario");
        argv.push_back(dir_.file("scenario"));
      }
      modem_.reset(new testsupport::Child(argv));
      if (!modem_->wait_output("ready")) return fail("gobinet-sim: " + modem_->err());
      mounted_.push_back(mnt);
      std::string node = "/dev/" + opt_.gobinet_node;
      testsupport::write_file(node, "");
      return bind(mnt + "/qcqmi", node);
    }
    std::string link = opt_.bind_node ? dir_.file("pty") : "/dev/cdc-wdm0";
    std::vector<std::string> argv = {testsupport::build_path("tools/cellular/qmi-sim"), "--pty", link, "--log",
                                     dir_.file("sim.log")};
    if (!opt_.scenario.empty()) {
      testsupport::write_file(dir_.file("scenario"), opt_.scenario);
      argv.push_back("--scenario");
      argv.push_back(dir_.file("scenario"));
    }
    modem_.reset(new testsupport::Child(argv));
    if (!modem_->wait_output("ready")) return fail("qmi-sim: " + modem_->err());
    if (!opt_.bind_node) return true;
    // "ready /dev/pts/N"
    if (!modem_->wait_output("\n")) return fail("qmi-sim: no pty name");
    const std::string &out = modem_->out();
    size_t at = out.find("ready ");
    std::string slave = out.substr(at + 6, out.find('\n', at) - at - 6);
    // The uevent names the numbers of the node that is really there, as
    // the kernel's would.
    struct stat st;
    if (stat(slave.c_str(), &st) != 0) return fail("qmi-sim: " + slave);
    if (!cdc_wdm_ifdir_.empty())
      sys_.node(cdc_wdm_ifdir_, "usbmisc", "cdc-wdm0", static_cast<int>(major(st.st_rdev)),
                static_cast<int>(minor(st.st_rdev)));
    testsupport::write_file("/dev/cdc-wdm0", "");
    return bind(slave, "/dev/cdc-wdm0");
  }

  bool bind(const std::string &from, const std::string &to) {
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return fail("bind " + to + ": " + strerror(errno));
    mounted_.push_back(to);
    return true;
  }

  std::string log_file() const { return opt_.log_file.empty() ? dir_.file("cm.log") : opt_.log_file; }

  Options opt_;
  testsupport::TempDir dir_;
  SysfsTree sys_;
  std::unique_ptr<testsupport::Child> peer_, dnsmasq_, modem_;
  std::vector<std::string> mounted_;
  std::string cdc_wdm_ifdir_;  // the interface that announces cdc-wdm0
  bool links_made_ = false;
  std::string error_;
};

}  // namespace e2e

#endif
