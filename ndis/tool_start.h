// Start shared by ndisdial and ndisdisconnect: open the library and read
// the status once, which also tells the handle what the driver is doing.
#ifndef NDIS_TOOL_START_H
#define NDIS_TOOL_START_H

#include "ndis/ndis.h"

constexpr int TOOL_EXIT_FAILED = 255;

// The open handle; on failure the message is printed and the process ends
// with TOOL_EXIT_FAILED.
ndis_handle *tool_start();

#endif
