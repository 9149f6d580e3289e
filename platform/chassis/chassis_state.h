// The shared hardware of the simulated chassis: a directory that both nodes
// (and the chassis tool) see. It holds the enclosures with their expander
// heartbeats, fans, power supplies and temperature, the shared disks in their
// slots with their SCSI persistent reservations, the software arrays built on
// them (md0: the active node's "/", md1, and the data arrays md2, md3, ...)
// and the storage spaces on the data arrays. Every change is a locked
// read/modify/write of the state file (flock on "lock"), and the file is replaced by rename, so a reader
// without the lock always sees a whole file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dyo::chassis {

inline constexpr int kBoards = 2;  // board locations 0 (node A) and 1 (node B)

// Bounds of an enclosure's parts as the state file may give them.
inline constexpr int kDefaultSlots = 12;
inline constexpr int kMaxSlots = 64;
inline constexpr int kMaxFans = 8;
inline constexpr int kMaxPowerSupplies = 2;
inline constexpr int kDefaultTemperature = 30;  // degrees Celsius

// A fan or power supply of an enclosure: which boards read it as failed
// (bit b for board b), so a failure can be seen by one board or both.
struct Part {
  unsigned failed_by = 0;
  bool FailedFor(int board) const { return board >= 0 && board < kBoards && (failed_by >> board & 1u) != 0; }
};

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
  int slots = kDefaultSlots;  // disk slots, 1 to kMaxSlots
  std::vector<Part> fans = std::vector<Part>(2);
  std::vector<Part> power = std::vector<Part>(2);
  int temperature = kDefaultTemperature;
  // Lines of this enclosure this build does not know, kept as they stand so
  // a newer writer's fields survive an older one's update.
  std::vector<std::string> extra;
};

using ReservationKey = std::array<uint8_t, 8>;

// A shared SAS disk ("sasa", "sasb", ...: its kernel name) in an enclosure,
// with its SCSI persistent-reservation state.
struct Disk {
  Disk() = default;
  Disk(std::string name_, uint64_t enclosure_) : name(std::move(name_)), enclosure(enclosure_) {}
  std::string name;
  uint64_t enclosure = 0;  // unique id of the enclosure it sits in
  int slot = 0;            // its slot in the enclosure, from 1 (a file without it: the first free one)
  bool present = true;     // false: pulled out of the enclosure
  bool registered[kBoards] = {false, false};
  ReservationKey key[kBoards] = {};  // a registered board's key
  int holder = -1;                   // board holding the reservation, -1 none
  int rereads[kBoards] = {0, 0};     // partition-table re-reads asked by each board
  std::vector<std::string> extra;
};

// Tolerance of an array that runs while one member is left (a mirror over
// every disk, as md0 and md1 are).
inline constexpr int kMirrorTolerance = -1;

// A software array over one partition of some disks.
struct Array {
  Array() = default;
  Array(std::string name_, std::string uuid_, std::string member_)
      : name(std::move(name_)), uuid(std::move(uuid_)), member(std::move(member_)) {}
  std::string name;                // "md0", "md1", "md2", ...
  std::string uuid;                // as mdadm prints it
  std::string member;              // partition suffix of its members: "p1", "p2", "p3"
  std::vector<std::string> disks;  // the disks it spans; empty: every disk of the chassis
  // Members it may lose and still run; kMirrorTolerance: all but one.
  int tolerance = kMirrorTolerance;
  int assembled_by = -1;  // board running it, -1 none
  std::vector<std::string> extra;
};

// Storage space types.
inline constexpr int kSpaceVolume = 1;
inline constexpr int kSpaceFlashCache = 8;

// A storage space (a data volume or a flash cache) built on data arrays.
struct Space {
  std::string name;                 // "volume1"
  int type = kSpaceVolume;          // kSpaceVolume or kSpaceFlashCache
  std::vector<std::string> arrays;  // names of the arrays it is built on
  std::vector<std::string> extra;
};

struct State {
  std::vector<Enclosure> enclosures;
  // Per board: its expander heartbeat no longer reaches the partner (its
  // refreshes are lost on the way, so the partner reads it as lost once the
  // timer runs out); the disks stay visible to both boards.
  bool heartbeat_cut[kBoards] = {false, false};
  std::vector<Disk> disks;
  std::vector<Array> arrays;
  std::vector<Space> spaces;
  std::vector<std::string> extra;  // unknown top-level lines, kept as they stand

  Enclosure* Find(uint64_t unique_id);
  const Enclosure* Find(uint64_t unique_id) const;
  Disk* FindDisk(std::string_view name);
  const Disk* FindDisk(std::string_view name) const;
  Array* FindArray(std::string_view name);
  const Array* FindArray(std::string_view name) const;
  Space* FindSpace(std::string_view name);
  const Space* FindSpace(std::string_view name) const;
};

// The disk in slot `slot` of enclosure `unique_id`, nothing when empty.
const Disk* DiskInSlot(const State& state, uint64_t unique_id, int slot);
// The lowest slot of enclosure `e` no disk sits in, 0 when all are taken.
int FreeSlot(const State& state, const Enclosure& e);

// The enclosures board `board` reaches, in its chain order.
std::vector<const Enclosure*> ChainOf(const State& state, int board);

// True when board `board` sees disk `d`: it is in an enclosure attached to
// that board.
bool Sees(const State& state, const Disk& d, int board);
// The disks board `board` sees, in the chassis' order.
std::vector<const Disk*> DisksSeenBy(const State& state, int board);

// Text form of the state file, and back. Parse returns nothing on a damaged
// file (the caller treats the chassis as unreadable).
std::string Format(const State& state);
std::optional<State> Parse(const std::string& text);

// Monotonic milliseconds, the clock of ExpanderHeartbeat::refreshed_ms. All
// nodes of one machine share it.
int64_t NowMs();

// True when `hb` was refreshed within its timer (scaled by DYO_TIME_SCALE).
bool HeartbeatFresh(const ExpanderHeartbeat& hb, int64_t now_ms);

// Board `board` refreshes its heartbeat in `e` at `now_ms`; the refresh is
// lost (nothing changes) while the board's heartbeat is cut in `state`.
void RefreshHeartbeat(const State& state, Enclosure& e, int board, int64_t now_ms);

class Chassis {
 public:
  explicit Chassis(std::string dir) : dir_(std::move(dir)) {}

  // The chassis named by DYO_CHASSIS_DIR (absolute path), if set.
  static std::optional<Chassis> FromEnv();

  const std::string& dir() const { return dir_; }
  // The content directory of array `name`: the files on it.
  std::string ArrayRoot(std::string_view name) const {
    return dir_ + "/arrays/" + std::string(name) + "/root";
  }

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

// The chassis and board location of this node (DYO_CHASSIS_DIR and
// DYO_BOARD_LOCATION); nothing when either is missing.
struct Board {
  Chassis chassis;
  int location;
};
std::optional<Board> ThisBoard();

}  // namespace dyo::chassis
