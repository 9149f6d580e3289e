/*
 * Program entry point: StandinMain picks the tool by the name it runs as.
 */
#include "sim/storage/standin_tools.h"

int main(int argc, char** argv) { return dyo::sim::storage::StandinMain(argc, argv); }
