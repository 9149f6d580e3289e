// Picks the tool by the name the program runs as.
#include <cstdio>
#include <string>
#include <vector>

#include "sim/storage/standin_tools.h"

namespace dyo::sim::storage {

// A missing argv[0] exits 1 before any tool runs.
int StandinMain(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr) return 1;
  std::string name = argv[0];
  // Only the part after the last slash counts, so "/sbin/mdadm" and "mdadm" both pick mdadm.
  if (const size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (name == "mdadm") return MdadmMain(args);
  if (name == "mount") return MountMain(args);
  if (name == "umount") return UmountMain(args);
  // Any other name exits 2.
  std::fprintf(stderr, "%s: run this program as mdadm, mount or umount\n", name.c_str());
  return 2;
}

}  // namespace dyo::sim::storage
