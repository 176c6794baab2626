// The ethtool answers as the driver fills them: the driver-information
// line names the driver and version up to their ends (or their fields'
// ends) and nothing past them, and the carrier query answers 1 or 0 for
// any value, -1 only when the request failed.
//
// Input: a flag byte (bit 0: the request fails), then the answer's bytes.
#include <errno.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "cellular/cm/core/harvon_seams.h"
#include "cellular/common/cm_log.h"
#include "cellular/cm/core/cm_usbmon.h"

namespace {

const uint8_t *answer;
size_t answer_size;
bool fails;

int fake_ethtool(int, const char *, void *cmd) {
  if (fails) {
    errno = EOPNOTSUPP;
    return -1;
  }
  uint32_t which;
  memcpy(&which, cmd, sizeof(which));
  size_t size = which == ETHTOOL_GDRVINFO ? sizeof(struct ethtool_drvinfo) : sizeof(struct ethtool_value);
  // The kernel keeps the command word and fills the rest.
  size_t n = answer_size < size - 4 ? answer_size : size - 4;
  memcpy(static_cast<uint8_t *>(cmd) + 4, answer, n);
  return 0;
}

std::string field(const char *p, size_t cap) { return std::string(p, strnlen(p, cap - 1)); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  cm_ethtool_ioctl = fake_ethtool;
  logfilefp = tmpfile();
  if (!logfilefp) abort();
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  fails = data[0] & 1;
  answer = data + 1;
  answer_size = size - 1;

  if (ftruncate(fileno(logfilefp), 0) != 0) abort();
  rewind(logfilefp);
  int r = hv_get_netcard_driver_info("wwan0");
  fflush(logfilefp);
  std::string logged(4096, '\0');
  ssize_t n = pread(fileno(logfilefp), &logged[0], logged.size(), 0);
  logged.resize(n > 0 ? static_cast<size_t>(n) : 0);
  if (r != (fails ? -1 : 0)) abort();
  if (!fails) {
    struct ethtool_drvinfo info;
    memset(&info, 0, sizeof(info));
    memcpy(reinterpret_cast<uint8_t *>(&info) + 4, answer,
           answer_size < sizeof(info) - 4 ? answer_size : sizeof(info) - 4);
    const std::string want = "] netcard driver = " + field(info.driver, sizeof(info.driver)) +
                             ", driver version = " + field(info.version, sizeof(info.version)) + "\n";
    if (logged.size() < want.size() || logged.compare(logged.size() - want.size(), want.size(), want) != 0) {
      fprintf(stderr, "logged: %s\n", logged.c_str());
      abort();
    }
  }

  int carrier = hv_get_netcard_carrier_state("wwan0");
  if (fails ? carrier != -1 : carrier != 0 && carrier != 1) {
    fprintf(stderr, "carrier state %d\n", carrier);
    abort();
  }
  return 0;
}
