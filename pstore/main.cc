// kivo_pstore_collect: copies the kernel's crash records into /var/log/pstore.
#include "pstore/collector.h"

int main(int argc, char** argv) { return dyo::pstore::RunCollector(argc, argv); }
