// Runs one of the NDIS tools with a given standard input and, when a
// script is given, with the fake driver preloaded in place of the kernel's
// answer to the private ioctl.
#ifndef TESTS_NDIS_TOOL_RUN_H
#define TESTS_NDIS_TOOL_RUN_H

#include <string>
#include <vector>

#include "tests/support/support.h"

struct ToolRun {
  testsupport::Result result;
  std::vector<std::string> journal;   // every line of the fake's journal
  std::vector<std::string> requests;  // the same without the pauses
};

// With fake == false the tool talks to the real kernel.
ToolRun run_tool(const std::vector<std::string> &argv, bool fake, const std::string &script = "",
                 const std::string &input = "");

// Number of lines of text equal to line.
int count_lines(const std::string &text, const std::string &line);

#endif
