// Stands in for a running harvon-CM in the -k tests: copied under that
// name and started with a command line, it waits for SIGINT and then
// exits with 42.
#include <signal.h>
#include <unistd.h>

namespace {
void on_int(int) { _exit(42); }
}  // namespace

int main() {
  signal(SIGINT, on_int);
  for (;;) pause();
}
