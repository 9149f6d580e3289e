// The shared hardware of the simulated chassis: a directory that both nodes
// (and the chassis tool) see. It holds the enclosures with their expander
// heartbeats. Every change is a locked read/modify/write of the state file
// (flock on "lock"), and the file is replaced by rename, so a reader without
// the lock always sees a whole file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dyo::chassis {

inline constexpr int kBoards = 2;  // board locations 0 (node A) and 1 (node B)

// The heartbeat one board keeps in one expander.
struct ExpanderHeartbeat {
  int64_t refreshed_ms = -1;  // monotonic milliseconds of the last refresh, -1 never
  int timer = 10;             // seconds (scaled by DYO_TIME_SCALE) it stays valid
};

struct Enclosure {
  uint64_t unique_id = 0;
  std::string eeprom;                     // one line of printable text
  bool eeprom_readable = true;            // false: reading the EEPROM fails
  bool attached[kBoards] = {true, true};  // the board's SAS path reaches it
  uint32_t link_state[kBoards] = {1, 1};  // link-state value seen by each board
  ExpanderHeartbeat heartbeat[kBoards];
  // Place in each board's chain; -1 keeps the enclosure at its place in the
  // chassis list. Boards cabled differently see the chain in another order.
  int chain_pos[kBoards] = {-1, -1};
  // Lines of this enclosure this build does not know, kept as they stand so
  // a newer writer's fields survive an older one's update.
  std::vector<std::string> extra;
};

struct State {
  std::vector<Enclosure> enclosures;
  std::vector<std::string> extra;  // unknown top-level lines, kept as they stand

  Enclosure* Find(uint64_t unique_id);
  const Enclosure* Find(uint64_t unique_id) const;
};

// The enclosures board `board` reaches, in its chain order.
std::vector<const Enclosure*> ChainOf(const State& state, int board);

// Text form of the state file, and back. Parse returns nothing on a damaged
// file (the caller treats the chassis as unreadable).
std::string Format(const State& state);
std::optional<State> Parse(const std::string& text);

// Monotonic milliseconds, the clock of ExpanderHeartbeat::refreshed_ms. All
// nodes of one machine share it.
int64_t NowMs();

// True when `hb` was refreshed within its timer (scaled by DYO_TIME_SCALE).
bool HeartbeatFresh(const ExpanderHeartbeat& hb, int64_t now_ms);

class Chassis {
 public:
  explicit Chassis(std::string dir) : dir_(std::move(dir)) {}

  // The chassis named by DYO_CHASSIS_DIR (absolute path), if set.
  static std::optional<Chassis> FromEnv();

  const std::string& dir() const { return dir_; }

  // Creates the directory and an empty state file when they do not exist.
  bool Create() const;
  // The current state; nothing when the directory or state file is missing
  // or damaged.
  std::optional<State> Read() const;
  // Takes the lock, reads the state, applies `change` and, when it returns
  // true, writes the state back by rename. False when the chassis could not
  // be read or written, or `change` returned false.
  bool Update(const std::function<bool(State&)>& change) const;

 private:
  std::string StatePath() const { return dir_ + "/state"; }
  std::string dir_;
};

// This node's board location from DYO_BOARD_LOCATION: 0 or 1, -1 when unset
// or not one of those.
int BoardLocationFromEnv();

}  // namespace dyo::chassis
