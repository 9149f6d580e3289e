/*
 * Makes the shadow file of the root a node's manager runs on unusable, and restores it, keeping
 * the original at a ".held" sibling in between. BlockShadow moves the file aside and creates a
 * directory in its place; HealShadow removes that directory and renames the held file back. A
 * directory at the path is the only sign of the blocked state, so either call can be repeated and
 * then does nothing.
 */
#include "sim/chassis_shadow.h"

#include <filesystem>
#include <system_error>

#include "sim/chassis_spool.h"

namespace dyo::sim::chassis {
namespace {

namespace fs = std::filesystem;

std::string ShadowPath(const std::string& dir, const NodeStatus& node) {
  return ManagerRoot(dir, node) + "/etc/shadow";
}

}  // namespace

bool BlockShadow(const std::string& dir, const NodeStatus& node, std::string* error) {
  const std::string shadow = ShadowPath(dir, node), aside = shadow + ".held";
  std::error_code ec;
  if (fs::is_directory(shadow, ec)) return true;  // blocked already
  if (fs::exists(shadow, ec)) {
    fs::rename(shadow, aside, ec);
    if (ec) {
      *error = "cannot set " + shadow + " aside: " + ec.message();
      return false;
    }
  }
  fs::create_directory(shadow, ec);
  if (ec) *error = "cannot block " + shadow + ": " + ec.message();
  return !ec;
}

bool HealShadow(const std::string& dir, const NodeStatus& node, std::string* error) {
  const std::string shadow = ShadowPath(dir, node), aside = shadow + ".held";
  std::error_code ec;
  if (!fs::is_directory(shadow, ec)) return true;  // not blocked
  fs::remove_all(shadow, ec);
  // The held file returns only after the directory was removed; a shadow that was absent when
  // blocked stays absent after the heal.
  if (!ec && fs::exists(aside, ec)) fs::rename(aside, shadow, ec);
  if (ec) *error = "cannot put " + shadow + " back: " + ec.message();
  return !ec;
}

}  // namespace dyo::sim::chassis
