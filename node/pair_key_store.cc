/*
 * Keeps this node's link key file and its copy on boot flash partition 3 in agreement.
 * StoreNodeKeys writes the root key file and then the partition copy through
 * kivoboot3::WithPartition. SyncNodeKeys loads the key file and then either refreshes the
 * partition copy from it or restores the key file from that copy. Both name the copy kBootKeyName
 * inside the directory that WithPartition hands its callback.
 */
#include "node/pair_key_store.h"

#include <unistd.h>

#include <optional>

#include "node/kivoboot3.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace dyo::pairing {
namespace {

std::string KeyFile() { return RootPath(link::kLinkKeyFile); }

// The copy on partition 3: its keys when usable.
std::optional<link::LinkKeys> BootCopy(const std::string& dir) {
  const std::string path = dir + "/" + kBootKeyName;
  // A missing copy gives nullopt before any load is tried; a copy that exists gives whatever
  // LoadLinkKeys makes of it.
  if (access(path.c_str(), F_OK) != 0) return std::nullopt;
  return link::LoadLinkKeys(path);
}

}  // namespace

bool StoreNodeKeys(const link::LinkKeys& keys) {
  // The key file is written first; when that fails the partition copy is left as it was.
  if (!link::StoreLinkKeyFile(KeyFile(), keys)) return false;
  if (!kivoboot3::WithPartition(
          [&](const std::string& dir) { return link::StoreLinkKeyFile(dir + "/" + kBootKeyName, keys); })) {
    DYO_ERR("Failed to keep the pair key on the boot flash");
    return false;
  }
  return true;
}

link::KeyFault SyncNodeKeys() {
  link::KeyFault fault = link::KeyFault::kNone;
  const auto own = link::LoadLinkKeys(KeyFile(), &fault);
  // Only kUnusable stops here; any other fault goes on and may be cleared by a restore from the
  // partition copy.
  if (fault == link::KeyFault::kUnusable) return fault;  // the operator mends it; never overwritten
  bool restored = false;
  kivoboot3::WithPartition([&](const std::string& dir) {
    const auto copy = BootCopy(dir);
    if (own) {
      if (copy && link::SameKeys(*own, *copy)) return true;
      DYO_NOTICE("Keeping the pair key on the boot flash");
      return link::StoreLinkKeyFile(dir + "/" + kBootKeyName, *own);
    }
    // Neither copy is usable, so there is nothing to write; the load's fault is returned
    // unchanged.
    if (!copy) return true;
    DYO_NOTICE("Taking the pair key back from the boot flash");
    restored = link::StoreLinkKeyFile(KeyFile(), *copy);
    return restored;
  });
  // The result of WithPartition is not used: only a successful restore turns the load's fault into
  // kNone.
  return restored ? link::KeyFault::kNone : fault;
}

}  // namespace dyo::pairing
