// The usbmon capture over any text the kernel's monitor file gives: the
// -u file holds the device list, then exactly the pieces read that name
// our device (":bus:dev:"), each whole, in order, behind a time stamp and
// a blank; nothing else. The monitor file is a FIFO in a fake sysfs, filled
// before the reader starts, so its reads are the same every run.
//
// Input: the device number, then the monitor text.
#include <dirent.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cellular/cm/core/harvon_seams.h"
#include "cellular/common/cm_log.h"
#include "cellular/cm/core/cm_usbmon.h"
#include "fuzz/cellular/fuzz_tmpdir.h"

namespace {

std::string sys, fifo, out_path;
const char kDevices[] = "T:  Bus=01 Lev=01 Prnt=01 Port=00 Cnt=01 Dev#=  2 Spd=480 MxCh= 0\n";

void fixed_clock(struct timeval *tv) {
  tv->tv_sec = 1700000000;
  tv->tv_usec = 123000;
}

int threads() {
  int n = 0;
  DIR *d = opendir("/proc/self/task");
  if (!d) abort();
  while (struct dirent *e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

void mkdirs(const std::string &path) {
  for (size_t p = path.find('/', 1);; p = path.find('/', p + 1)) {
    mkdir(path.substr(0, p).c_str(), 0700);
    if (p == std::string::npos) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string &dir = fuzztmp::make("fuzz_cm_usbmon");
  sys = dir + "/sys";
  mkdirs(sys + "/module/usbmon");
  mkdirs(sys + "/kernel/debug/usb/usbmon");
  fifo = sys + "/kernel/debug/usb/usbmon/1u";
  if (mkfifo(fifo.c_str(), 0600) != 0) abort();
  FILE *d = fopen((sys + "/kernel/debug/usb/devices").c_str(), "wb");
  if (!d) abort();
  fputs(kDevices, d);
  fclose(d);
  out_path = dir + "/usbmon.log";
  cm_wallclock = fixed_clock;
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // All of it must fit in the pipe before the reader runs.
  if (size < 1 || size > 32768) return 0;
  CM_PROFILE p;
  memset(&p, 0, sizeof(p));
  p.usbmon_fd = -1;
  p.busnum = 1;
  p.devnum = data[0];
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

  const int threads_before = threads();
  int w = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (w < 0) abort();
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(w, text.data() + done, text.size() - done);
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
  unlink(out_path.c_str());
  if (hv_capture_usbmon_log(sys.c_str(), &p, out_path.c_str()) != 0) abort();
  // The reader drains the pipe, sees the end and leaves on its own.
  close(w);
  for (int i = 0; threads() != threads_before; i++) {
    if (i > 50000) {
      fprintf(stderr, "reader did not stop at the end of its input\n");
      abort();
    }
    usleep(100);
  }
  hv_stop_usbmon_log(&p);
  if (p.usbmon_fd != -1 || p.usbmon_logfile) abort();

  const std::string stamp = get_time();
  char filter[32];
  snprintf(filter, sizeof(filter), ":%u:%03u:", p.busnum, p.devnum);
  const size_t chunk = 286 - stamp.size();
  std::string want = kDevices;
  for (size_t at = 0; at < text.size(); at += chunk) {
    const std::string piece = text.substr(at, chunk);
    if (strstr(piece.c_str(), filter)) want += stamp + " " + piece;
  }
  const std::string got = fuzztmp::slurp(out_path);
  if (got != want) {
    fprintf(stderr, "capture: got %zu bytes, want %zu\n", got.size(), want.size());
    abort();
  }
  struct stat st;
  if (stat(out_path.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600) abort();
  return 0;
}
