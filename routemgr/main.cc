#include "routemgr/ormel.h"

int main(int argc, char **argv) { return ormel_main(argc, argv); }
