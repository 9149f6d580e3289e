// kivodyo: the cluster's command-line tool.
#include <cstdio>

#include "tools/cli.h"

int main(int argc, char** argv) { return dyo::tools::RunKivodyo(argc, argv, stdout, stderr); }
