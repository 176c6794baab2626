// Running the system's network tools for address configuration: always
// fork/exec with an argument vector, never a shell. The logged line is the
// vector joined by blanks, which is the command line the tool would get.
#ifndef CELLULAR_CM_CORE_CM_RUN_H
#define CELLULAR_CM_CORE_CM_RUN_H

#include <string>
#include <vector>

typedef std::vector<std::string> cm_argv;

// Logs "[%s] %s\n" with the line, runs it and waits; the exit status, -1
// when it could not run. Callers do not act on the status.
int cm_system(const cm_argv &argv);
// The same without the log line.
int cm_system_quiet(const cm_argv &argv);
// Runs and collects standard output and standard error into *output.
int cm_system_output(const cm_argv &argv, std::string *output);

// The real call behind cm_exec (core/harvon_seams.h).
int cm_exec_real(const cm_argv &argv, std::string *output);

#endif
