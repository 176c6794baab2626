// The edge program's entry.
#include <stdio.h>

#include "overlay/edge_start.h"
#include "overlay/qiv.h"

int main(int argc, char **argv) {
  log_line("Router name client starting ... OK");
  // A failure after the options were parsed is a failure to the caller too.
  return name_client_main(argc, argv) == 0 ? 0 : 1;
}
