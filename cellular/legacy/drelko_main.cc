/*
 * Runs the shared legacy main with the drelko edition record.
 */
#include "cellular/legacy/legacy_main.h"

int main(int argc, char **argv) { return legacy::legacy_main(&legacy::drelko_edition, argc, argv); }
