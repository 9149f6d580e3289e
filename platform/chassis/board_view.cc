/*
 * Maps what a board is handed onto chassis objects. DeviceName reduces a path, after MachinePath
 * translation, to a bare name directly under "/dev". DiskOfDevice resolves that name to a disk, or
 * to a partition's disk, and ChainNumber gives an enclosure's 1-based place in the board's chain
 * from ChainOf.
 */
#include "platform/chassis/board_view.h"

#include <vector>

#include "platform/paths.h"

namespace dyo::chassis {

std::string DeviceName(const char* path) {
  constexpr std::string_view kDev = "/dev/";
  if (path == nullptr) return {};
  const std::string p = dyo::MachinePath(path);
  if (std::string_view(p).substr(0, kDev.size()) != kDev) return {};
  const std::string_view name = std::string_view(p).substr(kDev.size());
  if (name.empty() || name.size() > kMaxDeviceName || name.find('/') != std::string_view::npos) return {};
  return std::string(name);
}

const Disk* DiskOfDevice(const State& state, std::string_view name) {
  if (const Disk* d = state.FindDisk(name)) return d;
  // "<disk>p<digits>"
  size_t cut = name.size();
  while (cut > 0 && name[cut - 1] >= '0' && name[cut - 1] <= '9') --cut;
  // The name must end in "p" plus at least one digit with a non-empty disk name in front: "sasfp"
  // has no digits, and "p3" leaves no disk name.
  if (cut == name.size() || cut < 2 || name[cut - 1] != 'p') return nullptr;
  return state.FindDisk(name.substr(0, cut - 1));
}

int ChainNumber(const State& state, int board, uint64_t unique_id) {
  const std::vector<const Enclosure*> chain = ChainOf(state, board);
  for (size_t i = 0; i < chain.size(); ++i)
    if (chain[i]->unique_id == unique_id) return static_cast<int>(i) + 1;
  return 0;
}

}  // namespace dyo::chassis
