// Entry of the cluster daemon: one program, two names.
#include "daemon/daemon_entry.h"

int main(int argc, char** argv) { return KIVODYODaemonEntry(argc, argv); }
