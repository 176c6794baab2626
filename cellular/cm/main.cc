// harvon-CM: the cellular connection manager.
#include "cellular/cm/cm_options.h"

int main(int argc, char **argv) { return cm_main(argc, argv); }
