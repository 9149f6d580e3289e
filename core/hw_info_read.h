// The hardware information file as its readers see it: where it lives, how
// its host sections are named, and reads of one value without the inventory
// lock (every writer replaces the whole file at once). Shared by the core
// queries and the node library that writes the file.
#pragma once

#include <optional>
#include <string>

#include "core/dyo_types.h"

namespace dyo::hw {

inline constexpr char kHwInfoPath[] = "/tmp/dyo/hw_info";

// The host section of `node_type`: DYO_NODE_LOCAL this node, else the partner.
inline const char* HostSection(int node_type) {
  return node_type == DYO_NODE_LOCAL ? "LOCAL_HOST" : "REMOTE_HOST";
}

// The file's real path (through the root).
std::string HwInfoFile();

// The value of `key` in `section`; nothing when the file, the section or the
// key is missing (KLIBCErrGet tells which) or the value is over-long.
std::optional<std::string> GetValue(const char* section, const std::string& key);
// The same as a decimal int; nothing also when it is not one.
std::optional<int> GetInt(const char* section, const char* key);

}  // namespace dyo::hw
