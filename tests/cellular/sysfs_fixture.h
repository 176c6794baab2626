// Builds small sysfs trees for the detection and data-path tests: USB
// devices with their interfaces, network devices, control nodes and
// uevent files, MHI buses, the SIPA interface and driver attributes.
#ifndef TESTS_CELLULAR_SYSFS_FIXTURE_H
#define TESTS_CELLULAR_SYSFS_FIXTURE_H

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/support/support.h"

class SysfsTree {
 public:
  const std::string &root() const { return dir_->path(); }
  // Starts again from an empty tree.
  void reset() { dir_.reset(new testsupport::TempDir); }

  // Creates the directory and its parents.
  void dir(const std::string &rel) {
    std::string p = root();
    size_t at = 0;
    while (at != std::string::npos) {
      at = rel.find('/', at + 1);
      p = root() + "/" + rel.substr(0, at);
      mkdir(p.c_str(), 0755);
    }
  }
  void file(const std::string &rel, const std::string &text) {
    size_t slash = rel.rfind('/');
    if (slash != std::string::npos) dir(rel.substr(0, slash));
    testsupport::write_file(root() + "/" + rel, text);
  }
  void link(const std::string &rel, const std::string &target) {
    size_t slash = rel.rfind('/');
    if (slash != std::string::npos) dir(rel.substr(0, slash));
    if (symlink(target.c_str(), (root() + "/" + rel).c_str()) != 0) perror("symlink");
  }

  // A USB device directory bus/usb/devices/<name> with its identity.
  std::string usb_device(const std::string &name, const std::string &vendor, const std::string &product,
                         int interfaces = 5) {
    std::string d = "bus/usb/devices/" + name;
    if (!vendor.empty()) file(d + "/idVendor", vendor + "\n");
    file(d + "/idProduct", product + "\n");
    file(d + "/busnum", "1\n");
    file(d + "/devnum", "3\n");
    file(d + "/bNumInterfaces", std::to_string(interfaces) + "\n");
    return d;
  }
  // Interface <dev>:1.<n> of class triple (hex texts) and a bound driver.
  std::string usb_interface(const std::string &dev, int n, const std::string &cls, const std::string &sub,
                            const std::string &proto, const std::string &driver = "qmi_wwan") {
    std::string d = dev + ":1." + std::to_string(n);
    file(d + "/bInterfaceClass", cls + "\n");
    file(d + "/bInterfaceSubClass", sub + "\n");
    file(d + "/bInterfaceProtocol", proto + "\n");
    link(d + "/driver", "../../../../bus/usb/drivers/" + driver);
    return d;
  }
  void net(const std::string &ifdir, const std::string &ifname) { dir(ifdir + "/net/" + ifname); }
  // A control node entry under ifdir/<kind> with its uevent numbers.
  void node(const std::string &ifdir, const std::string &kind, const std::string &name, int major_no = -1,
            int minor_no = -1) {
    std::string d = ifdir + "/" + kind + "/" + name;
    dir(d);
    if (major_no >= 0)
      file(d + "/uevent",
           "MAJOR=" + std::to_string(major_no) + "\nMINOR=" + std::to_string(minor_no) + "\nDEVNAME=" + name + "\n");
  }

 private:
  std::unique_ptr<testsupport::TempDir> dir_{new testsupport::TempDir};
};

#endif
