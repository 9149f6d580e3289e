// Test fixture of the tool's tests: a node root (TempRoot) on board 0 of a
// chassis made inside it, with the enclosures the test asks for.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/chassis/chassis_state.h"
#include "platform/testing/temp_root.h"

namespace dyo::testing {

class ToolNode {
 public:
  // Enclosures `ids`; `attached_to_this_board` false leaves them reachable by
  // the other board only.
  explicit ToolNode(std::initializer_list<uint64_t> ids, bool attached_to_this_board = true)
      : box_(root_.dir() + "/chassis") {
    box_.Create();
    box_.Update([&](chassis::State& state) {
      for (uint64_t id : ids) {
        chassis::Enclosure e;
        e.unique_id = id;
        e.eeprom = "TOOL-TEST-" + std::to_string(id);
        e.attached[0] = attached_to_this_board;
        state.enclosures.push_back(e);
      }
      return true;
    });
    setenv("DYO_CHASSIS_DIR", box_.dir().c_str(), 1);
    setenv("DYO_BOARD_LOCATION", "0", 1);
    root_.MakeDir("/tmp/dyo");
  }
  ~ToolNode() {
    unsetenv("DYO_CHASSIS_DIR");
    unsetenv("DYO_BOARD_LOCATION");
  }
  ToolNode(const ToolNode&) = delete;
  ToolNode& operator=(const ToolNode&) = delete;

  TempRoot& root() { return root_; }
  const chassis::Chassis& chassis() const { return box_; }

  // Board `board`'s heartbeat timer in enclosure `id`; -1 when unreadable.
  int Timer(uint64_t id, int board = 0) const {
    const auto state = box_.Read();
    if (!state) return -1;
    const chassis::Enclosure* e = state->Find(id);
    return e != nullptr ? e->heartbeat[board].timer : -1;
  }

 private:
  TempRoot root_;
  chassis::Chassis box_;
};

}  // namespace dyo::testing
