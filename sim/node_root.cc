#include "sim/node_root.h"

#include <filesystem>
#include <fstream>

namespace dyo::sim {
namespace {

bool WriteFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

}  // namespace

bool PrepareNodeRoot(const Host& host, const std::string& serial) {
  return PrepareNodeRootAt(host.root(), serial);
}

bool PrepareNodeRootAt(const std::string& root, const std::string& serial) {
  std::error_code ec;
  std::filesystem::create_directories(root + "/tmp/dyo", ec);
  std::filesystem::permissions(root + "/tmp/dyo", std::filesystem::perms(0755), ec);
  return !ec && WriteFile(root + "/tmp/dyo/.msg_queue_key_file", "") &&
         WriteFile(root + "/proc/sys/kernel/kivo_serial", serial + "\n") &&
         // The kernel also gives the serial the maker's customer sees: here
         // the board's own with a mark, so the two are told apart.
         WriteFile(root + "/proc/sys/kernel/kivo_custom_serial", "C" + serial + "\n");
}

}  // namespace dyo::sim
