// The storage-space library seam for the storage spaces of this node (data
// volumes and flash caches): each space with its type, its state bits and
// the uuids of the arrays it is built on. This implementation reads the
// simulated chassis named by DYO_CHASSIS_DIR for the board
// DYO_BOARD_LOCATION: the spaces on the arrays this board runs, their state
// from those arrays' state as this board sees them. Nothing when the
// settings are missing or the chassis cannot be read, as the library fails
// without its service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dyo::volumes {

// State bits of a data volume.
enum State : uint32_t {
  kCrashed = 0x1,            // not accessible: too many of its disks failed
  kDegraded = 0x2,           // accessible without redundancy
  kCrashedByLostPath = 0x4,  // with kCrashed: the disks are healthy but this board lost its path to
                             // them, so the partner may still reach the volume
  kCacheCrashed = 0x8,       // its cache device failed
  kRebuilding = 0x10,        // being rebuilt or resynchronised
  kCacheByLostPath = 0x20,   // with kCacheCrashed: this board lost its path to the cache device
};

// Space types.
inline constexpr int kTypeVolume = 1;
inline constexpr int kTypeFlashCache = 8;

struct Volume {
  std::string name;
  uint32_t state = 0;  // State bits
  int type = kTypeVolume;
  std::vector<std::string> array_uuids;  // the arrays it is built on
};

// The storage spaces this board runs; empty when there is none.
std::optional<std::vector<Volume>> List();

// The node's state: every volume's bits joined, except that a lost-path bit
// stays only when every volume with the matching crash has it (one volume
// crashed for good outweighs another the partner could still run).
uint32_t JoinStates(const std::vector<Volume>& volumes);

}  // namespace dyo::volumes
