/*
 * Resolves the root a node's manager runs in, and blocks or heals the notification spool below it.
 * ManagerRoot picks md0's array content when the status says the node runs on md0, and the node's
 * own root otherwise. The spool path is KIVO_NOTIFY_SPOOL_DIR below that root. Blocking moves the
 * spool directory to a ".held" sibling and writes a regular file at its path. A regular file there
 * marks the blocked state; healing removes it and renames the held directory back.
 */
#include "sim/chassis_spool.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/chassis/chassis_state.h"
#include "platform/notify.h"
#include "sim/chassis_layout.h"

namespace dyo::sim::chassis {
namespace {

namespace fs = std::filesystem;

std::string SpoolPath(const std::string& dir, const NodeStatus& node) {
  return ManagerRoot(dir, node) + KIVO_NOTIFY_SPOOL_DIR;
}

}  // namespace

std::string ManagerRoot(const std::string& dir, const NodeStatus& node) {
  if (node.root == "md0") return dyo::chassis::Chassis(dir).ArrayRoot("md0");
  return NodeRoot(dir, kNodes[node.board]);
}

bool BlockSpool(const std::string& dir, const NodeStatus& node, std::string* error) {
  const std::string spool = SpoolPath(dir, node), aside = spool + ".held";
  std::error_code ec;
  if (fs::is_regular_file(spool, ec)) return true;  // blocked already
  fs::create_directories(fs::path(spool).parent_path(), ec);
  if (fs::exists(spool, ec)) {
    // A held copy left by an earlier block is dropped first, so the rename has a free target.
    fs::remove_all(aside, ec);
    fs::rename(spool, aside, ec);
    if (ec) {
      *error = "cannot set " + spool + " aside: " + ec.message();
      return false;
    }
  }
  std::ofstream(spool) << "blocked by the chassis\n";
  if (!fs::is_regular_file(spool, ec)) {
    *error = "cannot write " + spool;
    return false;
  }
  return true;
}

bool HealSpool(const std::string& dir, const NodeStatus& node, std::string* error) {
  const std::string spool = SpoolPath(dir, node), aside = spool + ".held";
  std::error_code ec;
  // Anything other than a regular file at the path counts as not blocked, including a spool that
  // does not exist.
  if (!fs::is_regular_file(spool, ec)) return true;  // not blocked
  fs::remove(spool, ec);
  if (fs::exists(aside, ec)) fs::rename(aside, spool, ec);
  if (ec) {
    *error = "cannot put " + spool + " back: " + ec.message();
    return false;
  }
  return true;
}

}  // namespace dyo::sim::chassis
