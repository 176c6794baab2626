// ndisdisconnect: hangs up the modem's data connection.
#include <stdio.h>

#include "ndis/ndis.h"
#include "ndis/pause.h"
#include "ndis/tool_start.h"

namespace {

// Hangs up through the shared start, then reads the status three times and prints only the reads
// that fail.
constexpr int STATUS_READS = 3;
constexpr long READ_PAUSE_US = 50000;

}  // namespace

int main() {
  ndis_handle *h = tool_start();
  puts("ndis disconnect test! ");
  int r = ndis_disconnect(h);
  if (r != 0) {
    printf("ndis_disconnect failed,ret=%d.\n", r);
  } else {
    puts("ndis_disconnect success.");
    for (int i = 0; i < STATUS_READS; i++) {
      int state;
      r = ndis_get_status(h, &state);
      if (r != 0) printf("ndis_get_status failed,ret=%d.\n", r);
      // The pause also follows the last read, so the three rounds take at least 150 ms.
      ndis_pause_us(READ_PAUSE_US);
    }
  }
  ndis_close(h);
  return 0;
}
