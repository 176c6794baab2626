/*
 * Opens the handle and tests it with one status read, closing it again if that read fails.
 */
#include "ndis/tool_start.h"

#include <stdio.h>
#include <stdlib.h>

ndis_handle *tool_start() {
  ndis_handle *h = ndis_open();
  if (h == ndis_open_failed()) {
    puts("ndis_open failed.");
    exit(TOOL_EXIT_FAILED);
  }
  int state;
  if (ndis_get_status(h, &state) < 0) {
    puts("init failed.");
    ndis_close(h);
    exit(TOOL_EXIT_FAILED);
  }
  return h;
}
