// ndisconnect NAME FILE: dials with the values of profile section NAME of
// FILE and waits up to about 15 s for the connection; a dial still
// connecting then is hung up.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ndis/dial_values.h"
#include "ndis/ndis.h"
#include "ndis/pause.h"
#include "ndis/tool_start.h"

namespace {

constexpr int STATUS_POLLS = 30;
constexpr long POLL_PAUSE_US = 500000;
constexpr size_t MIN_VERSION_LENGTH = 3;

void connect_usage(const char *prog) {
  fprintf(stderr,
          "Usage:\n"
          "    %s [name] [file]\n"
          "    [name]:  profile name in config file\n"
          "    [file]:  config file\n"
          "\n",
          prog);
}

}  // namespace

int main(int argc, char **argv) {
  const char *prog = argc > 0 && argv[0] ? argv[0] : "ndisconnect";
  if (argc != 3) {
    fprintf(stderr, "bad arguments\n");
    connect_usage(prog);
    return TOOL_EXIT_FAILED;
  }
  const char *section = argv[1];
  const char *path = argv[2];
  if (access(path, F_OK) != 0) {
    fprintf(stderr, "config file not exist\n");
    connect_usage(prog);
    return TOOL_EXIT_FAILED;
  }

  ndis_handle *h = ndis_open();
  if (h == ndis_open_failed()) {
    puts("ndis_open failed.");
    return TOOL_EXIT_FAILED;
  }
  char version[64];
  int r = ndis_get_lib_version(h, version, sizeof version);
  if (r != 0 || strlen(version) < MIN_VERSION_LENGTH) {
    printf("ndis_get_lib_version failed,ret=%d.\n", r);
    ndis_close(h);
    return TOOL_EXIT_FAILED;
  }
  printf("ndis_get_lib_version success,version=%s.\n", version);
  puts("ndis connect test! ");

  if (!dial_with_profile(h, path, section, NDIS_TEXT_FIELD, ndis_connect, &r)) {
    ndis_close(h);
    return TOOL_EXIT_FAILED;
  }
  if (r != 0) {
    printf("ndis_connect failed,ret=%d.\n", r);
  } else {
    puts("ndis_connect success.");
    // Until a status read says otherwise the call is still being set up;
    // one never confirmed is hung up rather than left unwatched.
    int state = NDIS_STATE_CONNECTING;
    for (int i = 0; i < STATUS_POLLS; i++) {
      int polled;
      r = ndis_get_status(h, &polled);
      if (r != 0) {
        printf("ndis_get_status failed,ret=%d.\n", r);
      } else {
        puts("ndis_get_status success.");
        state = polled;
        if (state == NDIS_STATE_CONNECTED) {
          puts("connected to internet success, .");
          break;
        }
      }
      ndis_pause_us(POLL_PAUSE_US);
    }
    if (state == NDIS_STATE_CONNECTING) {
      puts("connecting to internet time out,disconnect from internet.");
      r = ndis_disconnect(h);
      if (r != 0) {
        printf("ndis_disconnect failed,ret=%d.\n", r);
      } else {
        puts("ndis_disconnect success.");
        int polled;
        ndis_get_status(h, &polled);
      }
    }
  }
  ndis_close(h);
  return 0;
}
