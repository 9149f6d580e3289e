// One pass of the expander heartbeat writer over the enclosure list, with the
// table of the enclosures it tracks (link state and EEPROM text of the first
// fifteen) kept between passes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/enclosure.h"

namespace dyo::heartbeat {

class Tracker {
 public:
  static constexpr int kTracked = 15;
  static constexpr size_t kEepromKept = 35;

  // Heartbeats every enclosure of `list`; true when a disk-change notice is
  // due (count changed, an enclosure unreadable, or a tracked one changed).
  bool Pass(const std::vector<enclosure::Record>& list);

 private:
  int previous_count_ = 0;
  std::array<uint32_t, kTracked> link_state_{};
  std::array<std::string, kTracked> eeprom_{};
};

}  // namespace dyo::heartbeat
