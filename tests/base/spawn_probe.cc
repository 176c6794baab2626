// What a started program was given: one line per argument, its open
// descriptors, the signals it found blocked or ignored, and a line on
// standard error. The starters' tests read these lines.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++) printf("arg[%s]\n", argv[i]);
  std::string fds;
  DIR *d = opendir("/proc/self/fd");
  if (d) {
    int own = dirfd(d);
    while (struct dirent *e = readdir(d)) {
      if (e->d_name[0] == '.' || atoi(e->d_name) == own) continue;
      if (!fds.empty()) fds += ' ';
      fds += e->d_name;
    }
    closedir(d);
  }
  printf("fds[%s]\n", fds.c_str());
  FILE *status = fopen("/proc/self/status", "r");
  char line[256];
  while (status && fgets(line, sizeof line, status)) {
    if (strncmp(line, "SigBlk:", 7) == 0 || strncmp(line, "SigIgn:", 7) == 0) fputs(line, stdout);
  }
  if (status) fclose(status);
  const char *marker = getenv("SPAWN_PROBE");
  if (marker) printf("env[%s]\n", marker);
  fflush(stdout);
  fputs("stderr line\n", stderr);
  return 0;
}
