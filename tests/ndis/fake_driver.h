// A stand-in for the NDIS driver behind the private ioctl on "usb0",
// written from the driver's side of the request record:
//   0 command u32 | 4 APN[128] | 132 user[128] | 260 password[128] | 388 auth i32
// and the answers it writes back at offset 0 (0xA0: u16 QMI error; 0xA2:
// version text; 0xA3: two u32). It answers from a script and keeps a
// journal of every record it received and every pause its caller took.
//
// Script lines (key=value):
//   version=TEXT        answer to 0xA2 (default "FAKE-NDIS 1.0")
//   version_fill=C      0xA2 fills the whole record with C, no terminator
//   status=1,1,3        successive answers to 0xA3; the last one repeats
//   hangup_status=4,0   answers to 0xA3 after each 0xA1, from its start (default 0)
//   connect=9,0         QMI error per 0xA0 attempt; the last one repeats
//   fail=a3,a5          request words whose ioctl fails (EIO)
//
// Journal lines: "a4", "a3 -> 3", "a2 -> TEXT",
//   "a0 apn@4=X user@132=Y pwd@260=Z auth@388=N -> E", "sleep US";
//   " FAILED" follows a failed request, " DIRTY" a request whose payload
//   should have been zero and was not, " UNTERMINATED" a connect field with
//   no terminator.
#ifndef TESTS_NDIS_FAKE_DRIVER_H
#define TESTS_NDIS_FAKE_DRIVER_H

#ifdef __cplusplus
#include <string>
#include <vector>

namespace fakedrv {

// Starts afresh with a script (in-process use).
void reset(const std::string &script);
std::vector<std::string> journal();
// Journal lines that name requests, without the pauses.
std::vector<std::string> requests();

}  // namespace fakedrv

extern "C" {
#endif

struct timespec;

// Called by the interposer for every SIOCDEVPRIVATE: 1 when the request is
// not the driver's (pass it on), 0 when answered, -errno when failed.
int fakedrv_request(int fd, const char *ifname, void *record);
// Called for every nanosleep: 1 to really sleep, 0 when recorded instead.
int fakedrv_sleep(const struct timespec *req);

#ifdef __cplusplus
}
#endif

#endif
