/*
 * Writes and reads one node's files under the test's private root. Serial numbers are whole files
 * with one line, while ha.conf, ha.status and kivoinfo.conf entries go through the key-value
 * helpers in the anonymous namespace. ReadyForRequests chains those setters in a fixed order, so
 * everything a request to the manager checks exists before the ready flag is set.
 */
#include "core/testing/node_files.h"

#include <string>

#include "core/kv_file.h"

namespace dyo::testing {

namespace {

void SetKey(const TempRoot& root, std::string_view abs_path, std::string_view key, std::string_view value) {
  const std::string path = root.Path(abs_path);
  // Only a missing file is created, and it is created empty, so an existing file keeps its other
  // entries when one key is set.
  if (!root.Exists(abs_path)) root.WriteFile(abs_path, "");
  KLIBCFileSetKeyValue(path.c_str(), std::string(key).c_str(), std::string(value).c_str(), "%s=\"%s\"\n");
}

std::string GetKey(const TempRoot& root, std::string_view abs_path, std::string_view key) {
  char buf[4096] = {};
  const std::string path = root.Path(abs_path);
  // A non-positive result from the key-value read gives the marker "<absent>" instead of buf, so a
  // test can tell a missing key from an empty value.
  if (KLIBCFileGetKeyValue(path.c_str(), std::string(key).c_str(), buf, sizeof buf, 0) <= 0)
    return "<absent>";
  return buf;
}

}  // namespace

void NodeFiles::SetSerial(std::string_view sn) const {
  root_.WriteFile("/proc/sys/kernel/kivo_serial", std::string(sn) + "\n");
}
void NodeFiles::SetCustomSerial(std::string_view sn) const {
  root_.WriteFile("/proc/sys/kernel/kivo_custom_serial", std::string(sn) + "\n");
}
void NodeFiles::SetConf(std::string_view key, std::string_view value) const {
  SetKey(root_, "/usr/kivo/etc/kivodyo/ha.conf", key, value);
}
void NodeFiles::SetStatus(std::string_view key, std::string_view value) const {
  SetKey(root_, "/tmp/dyo/ha.status", key, value);
}
void NodeFiles::SetLocalRole(int role) const { SetStatus("local_role", std::to_string(role)); }
void NodeFiles::SetDualController(bool yes) const {
  SetKey(root_, "/etc.defaults/kivoinfo.conf", "support_dual_head", yes ? "yes" : "no");
}
// The run-time directory is made before the key file and the ready flag are written beneath
// /tmp/dyo, and the ready flag comes last.
void NodeFiles::ReadyForRequests(std::string_view sn) const {
  SetDualController(true);
  SetSerial(sn);
  StartManager();
  root_.WriteFile("/tmp/dyo/.msg_queue_key_file", "");
  SetStatus("is_local_handler_ready", "yes");
}

std::string NodeFiles::Conf(std::string_view key) const {
  return GetKey(root_, "/usr/kivo/etc/kivodyo/ha.conf", key);
}
std::string NodeFiles::Status(std::string_view key) const { return GetKey(root_, "/tmp/dyo/ha.status", key); }

}  // namespace dyo::testing
