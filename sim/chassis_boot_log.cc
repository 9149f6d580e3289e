#include "sim/chassis_boot_log.h"

#include <filesystem>
#include <fstream>

namespace dyo::sim::chassis {
namespace {

namespace fs = std::filesystem;

// The log area on the node's boot flash partition 3 (a stand-in device
// directory); a regular file in its place cannot be written into, even by
// root.
std::string LogArea(const std::string& dir, const NodeSpec& node) {
  return NodeRoot(dir, node) + "/dev/kivoboot3/dyo_log";
}

}  // namespace

bool BlockBootLog(const std::string& dir, const NodeSpec& node, std::string* error) {
  const std::string area = LogArea(dir, node);
  std::error_code ec;
  if (fs::is_regular_file(area, ec)) return true;  // blocked already
  if (!fs::is_directory(fs::path(area).parent_path(), ec)) {
    *error = "node " + std::string(node.name) + " has no boot flash partition 3 (never powered on?)";
    return false;
  }
  fs::remove_all(area, ec);
  std::ofstream(area) << "blocked by the chassis\n";
  if (!fs::is_regular_file(area, ec)) {
    *error = "cannot block " + area;
    return false;
  }
  return true;
}

bool HealBootLog(const std::string& dir, const NodeSpec& node, std::string* error) {
  const std::string area = LogArea(dir, node);
  std::error_code ec;
  if (!fs::is_regular_file(area, ec)) return true;  // not blocked
  fs::remove(area, ec);
  if (!ec) fs::create_directory(area, ec);
  if (ec) {
    *error = "cannot heal " + area + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace dyo::sim::chassis
