/*
 * Hands the command line to gatrix_main and exits with its result.
 */
#include "portal/daemon.h"

int main(int argc, char **argv) { return gatrix_main(argc, argv); }
