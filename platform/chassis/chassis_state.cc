// The chassis state file: text form, locked update, atomic replacement.
#include "platform/chassis/chassis_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/unique_fd.h"

namespace dyo::chassis {
namespace {

// Parse refuses any file whose first line is not exactly this header, so no other format version
// is read.
constexpr std::string_view kHeader = "dyo-chassis 1";

// The whole text must be one number in `base`, with nothing left over. Empty text, a leading space
// or "+", and a value out of the type's range all fail.
template <typename T>
bool ParseNumber(std::string_view text, T* out, int base = 10) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// Splits "word rest" at the first space.
std::pair<std::string_view, std::string_view> Head(std::string_view line) {
  // With no space the whole line is the word and the rest is empty; "a b c" splits into "a" and "b
  // c".
  const size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return {line, {}};
  return {line.substr(0, sp), line.substr(sp + 1)};
}

// "3 4" gives 3 and 4; a third word fails, because "4 5" is not one number.
bool ParsePair(std::string_view rest, int64_t* a, int64_t* b) {
  const auto [x, y] = Head(rest);
  return ParseNumber(x, a) && ParseNumber(y, b);
}

// The words of `text` split at single spaces; an empty text has none.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> out;
  // A doubled space yields an empty word ("a  b" gives "a", "", "b"); the disks and arrays keys
  // refuse such lists.
  while (!text.empty()) {
    const auto [word, rest] = Head(text);
    out.push_back(word);
    text = rest;
  }
  return out;
}

// "M0 M1 ...": the failed masks of up to `max` parts.
bool ParseParts(std::string_view rest, size_t max, std::vector<Part>* parts) {
  // assign resets the list to one part per word, so "fans" with nothing after it gives no parts.
  const auto words = Words(rest);
  if (words.size() > max) return false;
  parts->assign(words.size(), Part{});
  for (size_t i = 0; i < words.size(); ++i)
    if (!ParseNumber(words[i], &(*parts)[i].failed_by) || (*parts)[i].failed_by >= (1u << kBoards))
      return false;
  return true;
}

// An empty list writes the key alone, which ParseParts reads back as no parts.
void FormatParts(std::ostream& out, const char* key, const std::vector<Part>& parts) {
  out << key;
  for (const Part& p : parts) out << ' ' << p.failed_by;
  out << '\n';
}

// A known key with a bad value fails the whole parse. An unknown key is kept verbatim in extra,
// and Format writes it back.
bool ParseEnclosureLine(std::string_view line, Enclosure* e) {
  const auto [key, rest] = Head(line);
  int64_t a = 0, b = 0;
  if (key == "slots") return ParseNumber(rest, &e->slots) && e->slots >= 1 && e->slots <= kMaxSlots;
  if (key == "fans") return ParseParts(rest, kMaxFans, &e->fans);
  if (key == "power") return ParseParts(rest, kMaxPowerSupplies, &e->power);
  if (key == "temperature") return ParseNumber(rest, &e->temperature);
  // The rest is kept as is and may be empty; Format turns any line break in it into a space so it
  // stays on one line.
  if (key == "eeprom") {
    e->eeprom.assign(rest);
    return true;
  }
  if (key == "eeprom_readable") {
    if (!ParseNumber(rest, &a)) return false;
    e->eeprom_readable = a != 0;
    return true;
  }
  // Any nonzero value counts as attached.
  if (key == "attached") {
    if (!ParsePair(rest, &a, &b)) return false;
    e->attached[0] = a != 0;
    e->attached[1] = b != 0;
    return true;
  }
  if (key == "link_state") {
    if (!ParsePair(rest, &a, &b)) return false;
    e->link_state[0] = static_cast<uint32_t>(a);
    e->link_state[1] = static_cast<uint32_t>(b);
    return true;
  }
  if (key == "chain_pos") {
    // -1 means the board has no position for this enclosure, and ChainOf then falls back to the
    // enclosure's place in the file.
    if (!ParsePair(rest, &a, &b) || a < -1 || b < -1 || a > INT32_MAX || b > INT32_MAX) return false;
    e->chain_pos[0] = static_cast<int>(a);
    e->chain_pos[1] = static_cast<int>(b);
    return true;
  }
  if (key == "heartbeat") {
    // Form: "heartbeat <board> <refreshed_ms> <timer>", with the board index first.
    const auto [board, times] = Head(rest);
    int idx = -1;
    if (!ParseNumber(board, &idx) || idx < 0 || idx >= kBoards) return false;
    if (!ParsePair(times, &a, &b)) return false;
    e->heartbeat[idx].refreshed_ms = a;
    e->heartbeat[idx].timer = static_cast<int>(b);
    return true;
  }
  e->extra.emplace_back(line);
  return true;
}

// Two lowercase hex digits per byte, which ParseKeyHex reads back.
std::string KeyHex(const ReservationKey& key) {
  std::string out;
  char byte[3];
  for (uint8_t b : key) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    out += byte;
  }
  return out;
}

bool ParseKeyHex(std::string_view text, ReservationKey* key) {
  // The text must be exactly two hex digits per key byte; any other length or character fails.
  if (text.size() != 2 * key->size()) return false;
  for (size_t i = 0; i < key->size(); ++i)
    if (!ParseNumber(text.substr(2 * i, 2), &(*key)[i], 16)) return false;
  return true;
}

// -1 is allowed only where allow_none is set, for fields that may name no board (holder,
// assembled_by).
bool ParseBoard(std::string_view text, int* board, bool allow_none) {
  if (!ParseNumber(text, board)) return false;
  return (allow_none && *board == -1) || (*board >= 0 && *board < kBoards);
}

bool ParseDiskLine(std::string_view line, Disk* d) {
  const auto [key, rest] = Head(line);
  int64_t a = 0, b = 0;
  // The enclosure id is hexadecimal, matching the "%llx" that Format writes.
  if (key == "in_enclosure") return ParseNumber(rest, &d->enclosure, 16);
  if (key == "slot") return ParseNumber(rest, &d->slot) && d->slot >= 1 && d->slot <= kMaxSlots;
  if (key == "present") {
    if (!ParseNumber(rest, &a)) return false;
    d->present = a != 0;
    return true;
  }
  if (key == "registered") {
    // "registered <board> <hex key>" marks that board registered and stores its key; a board with
    // no such line stays unregistered.
    const auto [board, hex] = Head(rest);
    int idx = -1;
    if (!ParseBoard(board, &idx, false) || !ParseKeyHex(hex, &d->key[idx])) return false;
    d->registered[idx] = true;
    return true;
  }
  if (key == "holder") return ParseBoard(rest, &d->holder, true);
  if (key == "rereads") {
    // Both counts must be non-negative and fit in an int.
    if (!ParsePair(rest, &a, &b) || a < 0 || b < 0 || a > INT32_MAX || b > INT32_MAX) return false;
    d->rereads[0] = static_cast<int>(a);
    d->rereads[1] = static_cast<int>(b);
    return true;
  }
  d->extra.emplace_back(line);
  return true;
}

bool ParseArrayLine(std::string_view line, Array* m) {
  const auto [key, rest] = Head(line);
  if (key == "uuid") {
    m->uuid.assign(rest);
    return true;
  }
  if (key == "member") {
    m->member.assign(rest);
    return true;
  }
  if (key == "assembled_by") return ParseBoard(rest, &m->assembled_by, true);
  // A "disks" line with no words leaves the list empty, which the array rules read as every disk.
  if (key == "disks") {
    const auto words = Words(rest);
    m->disks.assign(words.begin(), words.end());
    return std::none_of(m->disks.begin(), m->disks.end(), [](const std::string& w) { return w.empty(); });
  }
  // Values below kMirrorTolerance are refused; kMirrorTolerance itself marks a mirror, whose
  // tolerance ToleranceOf derives from the span.
  if (key == "tolerance") return ParseNumber(rest, &m->tolerance) && m->tolerance >= kMirrorTolerance;
  m->extra.emplace_back(line);
  return true;
}

bool ParseSpaceLine(std::string_view line, Space* s) {
  const auto [key, rest] = Head(line);
  if (key == "type")
    return ParseNumber(rest, &s->type) && (s->type == kSpaceVolume || s->type == kSpaceFlashCache);
  if (key == "arrays") {
    const auto words = Words(rest);
    s->arrays.assign(words.begin(), words.end());
    return std::none_of(s->arrays.begin(), s->arrays.end(), [](const std::string& w) { return w.empty(); });
  }
  s->extra.emplace_back(line);
  return true;
}

// Disks of a file written before slots existed take the first free slot of
// their enclosure, in the chassis' order.
void PlaceUnslottedDisks(State* state) {
  for (Disk& d : state->disks) {
    if (d.slot != 0) continue;
    const Enclosure* e = state->Find(d.enclosure);
    if (e != nullptr) d.slot = FreeSlot(*state, *e);
  }
}

// A word of the state file: no spaces or line breaks.
bool IsWord(std::string_view s) { return !s.empty() && s.find_first_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

// The first match is returned; Parse refuses duplicate names, so there is at most one.
Space* State::FindSpace(std::string_view name) {
  for (auto& s : spaces)
    if (s.name == name) return &s;
  return nullptr;
}

// The const overloads cast away const only to share the search, then hand back a const pointer.
const Space* State::FindSpace(std::string_view name) const {
  return const_cast<State*>(this)->FindSpace(name);
}

const Disk* DiskInSlot(const State& state, uint64_t unique_id, int slot) {
  for (const Disk& d : state.disks)
    if (d.enclosure == unique_id && d.slot == slot) return &d;
  return nullptr;
}

// Returns the lowest empty slot from 1 to e.slots, or 0 when all are taken.
int FreeSlot(const State& state, const Enclosure& e) {
  for (int slot = 1; slot <= e.slots; ++slot)
    if (DiskInSlot(state, e.unique_id, slot) == nullptr) return slot;
  return 0;
}

Disk* State::FindDisk(std::string_view name) {
  for (auto& d : disks)
    if (d.name == name) return &d;
  return nullptr;
}

const Disk* State::FindDisk(std::string_view name) const { return const_cast<State*>(this)->FindDisk(name); }

Array* State::FindArray(std::string_view name) {
  for (auto& m : arrays)
    if (m.name == name) return &m;
  return nullptr;
}

const Array* State::FindArray(std::string_view name) const {
  return const_cast<State*>(this)->FindArray(name);
}

// Presence and the enclosure link decide this alone; the reservation is left to Holds.
bool Sees(const State& state, const Disk& d, int board) {
  if (board < 0 || board >= kBoards || !d.present) return false;
  const Enclosure* e = state.Find(d.enclosure);
  return e != nullptr && e->attached[board];
}

std::vector<const Disk*> DisksSeenBy(const State& state, int board) {
  std::vector<const Disk*> out;
  for (const auto& d : state.disks)
    if (Sees(state, d, board)) out.push_back(&d);
  return out;
}

Enclosure* State::Find(uint64_t unique_id) {
  for (auto& e : enclosures)
    if (e.unique_id == unique_id) return &e;
  return nullptr;
}

const Enclosure* State::Find(uint64_t unique_id) const { return const_cast<State*>(this)->Find(unique_id); }

// The sort key is the board's chain_pos when set, otherwise the enclosure's index in the file.
// Example: with chain_pos[1] set to 0 for the data enclosure and 1 for the system enclosure, board
// 1's chain starts with the data enclosure. stable_sort puts enclosures with equal keys in file
// order.
std::vector<const Enclosure*> ChainOf(const State& state, int board) {
  std::vector<std::pair<int64_t, const Enclosure*>> keyed;
  if (board < 0 || board >= kBoards) return {};
  for (size_t i = 0; i < state.enclosures.size(); ++i) {
    const Enclosure& e = state.enclosures[i];
    if (!e.attached[board]) continue;
    keyed.emplace_back(e.chain_pos[board] >= 0 ? e.chain_pos[board] : static_cast<int64_t>(i), &e);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<const Enclosure*> chain;
  for (const auto& [key, e] : keyed) chain.push_back(e);
  return chain;
}

// The output is what Parse reads back, so a new field needs both a line here and a key in the
// matching line parser.
std::string Format(const State& state) {
  std::ostringstream out;
  out << kHeader << '\n';
  // Written only while a cut is set: a chassis without one keeps its file
  // as an older build wrote it.
  if (state.heartbeat_cut[0] || state.heartbeat_cut[1])
    out << "heartbeat_cut " << state.heartbeat_cut[0] << ' ' << state.heartbeat_cut[1] << '\n';
  for (const auto& line : state.extra) out << line << '\n';
  for (const auto& e : state.enclosures) {
    char id[32];
    // The id is written in lowercase hex without a prefix and read back in base 16.
    std::snprintf(id, sizeof id, "%llx", static_cast<unsigned long long>(e.unique_id));
    std::string eeprom = e.eeprom;
    for (char& c : eeprom)
      if (c == '\n' || c == '\r') c = ' ';
    out << "enclosure " << id << '\n'
        << "eeprom " << eeprom << '\n'
        << "eeprom_readable " << (e.eeprom_readable ? 1 : 0) << '\n'
        << "attached " << e.attached[0] << ' ' << e.attached[1] << '\n'
        << "link_state " << e.link_state[0] << ' ' << e.link_state[1] << '\n';
    // Omitted when neither board has a position, so such an enclosure reads back with its default
    // positions.
    if (e.chain_pos[0] >= 0 || e.chain_pos[1] >= 0)
      out << "chain_pos " << e.chain_pos[0] << ' ' << e.chain_pos[1] << '\n';
    out << "slots " << e.slots << '\n';
    FormatParts(out, "fans", e.fans);
    FormatParts(out, "power", e.power);
    out << "temperature " << e.temperature << '\n';
    for (int b = 0; b < kBoards; ++b)
      out << "heartbeat " << b << ' ' << e.heartbeat[b].refreshed_ms << ' ' << e.heartbeat[b].timer << '\n';
    for (const auto& line : e.extra) out << line << '\n';
    out << "end\n";
  }
  // Disk and array blocks start with words an older reader does not know, so
  // it keeps them, line by line, among its unknown top-level lines.
  for (const auto& d : state.disks) {
    char id[32];
    std::snprintf(id, sizeof id, "%llx", static_cast<unsigned long long>(d.enclosure));
    out << "disk " << d.name << '\n'
        << "in_enclosure " << id << '\n'
        << "present " << (d.present ? 1 : 0) << '\n';
    // Slot 0 is not written, so PlaceUnslottedDisks places the disk when the file is read back.
    if (d.slot > 0) out << "slot " << d.slot << '\n';
    for (int b = 0; b < kBoards; ++b)
      if (d.registered[b]) out << "registered " << b << ' ' << KeyHex(d.key[b]) << '\n';
    out << "holder " << d.holder << '\n' << "rereads " << d.rereads[0] << ' ' << d.rereads[1] << '\n';
    for (const auto& line : d.extra) out << line << '\n';
    out << "end\n";
  }
  for (const auto& m : state.arrays) {
    out << "array " << m.name << '\n'
        << "uuid " << m.uuid << '\n'
        << "member " << m.member << '\n'
        << "assembled_by " << m.assembled_by << '\n';
    // Written only when set: md0 and md1 keep the block an older build wrote.
    if (!m.disks.empty()) {
      out << "disks";
      for (const auto& d : m.disks) out << ' ' << d;
      out << '\n';
    }
    if (m.tolerance != kMirrorTolerance) out << "tolerance " << m.tolerance << '\n';
    for (const auto& line : m.extra) out << line << '\n';
    out << "end\n";
  }
  for (const auto& sp : state.spaces) {
    out << "space " << sp.name << '\n' << "type " << sp.type << '\n' << "arrays";
    for (const auto& a : sp.arrays) out << ' ' << a;
    out << '\n';
    for (const auto& line : sp.extra) out << line << '\n';
    out << "end\n";
  }
  return out.str();
}

// A small state machine. At top level, "enclosure", "disk", "array" and "space" open a block, and
// every following line until "end" goes to that block's parser. Only one block is open at a time,
// and elements are added only at top level, so a pointer into a vector is never kept across that
// vector's growth.
std::optional<State> Parse(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return std::nullopt;
  State state;
  Enclosure* enclosure = nullptr;
  Disk* disk = nullptr;
  Array* array = nullptr;
  Space* space = nullptr;
  while (std::getline(in, line)) {
    const auto [key, rest] = Head(line);
    if (enclosure == nullptr && disk == nullptr && array == nullptr && space == nullptr) {
      if (key == "enclosure") {
        Enclosure e;
        // A repeated enclosure id is not refused; Find then returns the first.
        if (!ParseNumber(rest, &e.unique_id, 16)) return std::nullopt;
        state.enclosures.push_back(std::move(e));
        enclosure = &state.enclosures.back();
      } else if (key == "disk") {
        // Disk, array and space names must be a single word and unique; a duplicate fails the
        // whole parse.
        if (!IsWord(rest) || state.FindDisk(rest) != nullptr) return std::nullopt;
        disk = &state.disks.emplace_back();
        disk->name = rest;
      } else if (key == "array") {
        if (!IsWord(rest) || state.FindArray(rest) != nullptr) return std::nullopt;
        array = &state.arrays.emplace_back();
        array->name = rest;
      } else if (key == "space") {
        if (!IsWord(rest) || state.FindSpace(rest) != nullptr) return std::nullopt;
        space = &state.spaces.emplace_back();
        space->name = rest;
      } else if (key == "heartbeat_cut") {
        int64_t a = 0, b = 0;
        // Each cut flag must be exactly 0 or 1.
        if (!ParsePair(rest, &a, &b) || (a != 0 && a != 1) || (b != 0 && b != 1)) return std::nullopt;
        state.heartbeat_cut[0] = a != 0;
        state.heartbeat_cut[1] = b != 0;
      } else if (!line.empty()) {
        state.extra.push_back(line);
      }
      continue;
    }
    // Only a line that is exactly "end" closes the open block.
    if (line == "end") {
      enclosure = nullptr;
      disk = nullptr;
      array = nullptr;
      space = nullptr;
      continue;
    }
    const bool ok = enclosure != nullptr ? ParseEnclosureLine(line, enclosure)
                    : disk != nullptr    ? ParseDiskLine(line, disk)
                    : array != nullptr   ? ParseArrayLine(line, array)
                                         : ParseSpaceLine(line, space);
    if (!ok) return std::nullopt;
  }
  // A block left open at the end of the text means the file was cut short, and the whole parse
  // fails.
  if (enclosure != nullptr || disk != nullptr || array != nullptr || space != nullptr)
    return std::nullopt;  // cut short
  PlaceUnslottedDisks(&state);
  return state;
}

// CLOCK_MONOTONIC is not moved by wall-clock changes, so heartbeat ages compare consistently
// between processes on one machine.
int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool HeartbeatFresh(const ExpanderHeartbeat& hb, int64_t now_ms) {
  // A negative refresh time, a timer of zero or less, or a clock earlier than the refresh all
  // count as stale.
  if (hb.refreshed_ms < 0 || hb.timer <= 0 || now_ms < hb.refreshed_ms) return false;
  const double limit_ms = Scaled(std::chrono::seconds(hb.timer)).count() * 1000.0;
  // Fresh while the age stays within the timer's seconds as scaled by Scaled. Example: timer 5 and
  // an unscaled limit of 5000 ms, refreshed at 1000: fresh at 6000, stale at 6001.
  return static_cast<double>(now_ms - hb.refreshed_ms) <= limit_ms;
}

void RefreshHeartbeat(const State& state, Enclosure& e, int board, int64_t now_ms) {
  // While a board's heartbeat is cut, its refresh time stays put, and HeartbeatFresh eventually
  // reports it stale.
  if (board < 0 || board >= kBoards || state.heartbeat_cut[board]) return;
  e.heartbeat[board].refreshed_ms = now_ms;
}

std::optional<Chassis> Chassis::FromEnv() {
  const char* dir = std::getenv("DYO_CHASSIS_DIR");
  // Only an absolute directory is accepted; unset or relative gives no chassis.
  if (dir == nullptr || dir[0] != '/') return std::nullopt;
  return Chassis(dir);
}

// An existing directory is accepted, and an existing state file is left untouched. Otherwise a
// no-op Update writes a state with only the header.
bool Chassis::Create() const {
  if (mkdir(dir_.c_str(), 0755) != 0 && errno != EEXIST) {
    DYO_ERR("Failed to create chassis dir %s", dir_.c_str());
    return false;
  }
  if (access(StatePath().c_str(), F_OK) == 0) return true;
  return Update([](State&) { return true; });
}

// Read takes no lock. Because Update replaces the file by rename, a reader opens either the old or
// the new file, never half of one.
std::optional<State> Chassis::Read() const {
  std::ifstream in(StatePath());
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return Parse(text.str());
}

// Read, change and write happen under an exclusive flock on a separate lock file, which is held
// until `lock` closes on return. A missing state file starts from an empty State. A damaged one is
// refused rather than overwritten. A change returning false aborts without writing.
bool Chassis::Update(const std::function<bool(State&)>& change) const {
  const std::string lock_path = dir_ + "/lock";
  UniqueFd lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock.valid()) return false;
  // flock is retried when a signal interrupts it; any other error fails.
  while (flock(lock.get(), LOCK_EX) != 0)
    if (errno != EINTR) return false;

  State state;
  if (access(StatePath().c_str(), F_OK) == 0) {
    auto read = Read();
    if (!read) {
      DYO_ERR("Chassis state %s is damaged", StatePath().c_str());
      return false;
    }
    state = std::move(*read);
  }
  if (!change(state)) return false;

  const std::string tmp = StatePath() + ".tmp";
  const std::string text = Format(state);
  {
    UniqueFd out(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.valid()) return false;
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(out.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A write of zero bytes counts as failure so the loop cannot spin.
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
  }
  // Renaming the complete temporary file over the state file makes the new state appear all at
  // once.
  return rename(tmp.c_str(), StatePath().c_str()) == 0;
}

// Only exactly "0" or "1" names a board; unset, empty or any other text gives -1.
int BoardLocationFromEnv() {
  const char* v = std::getenv("DYO_BOARD_LOCATION");
  if (v == nullptr) return -1;
  const std::string_view s(v);
  if (s == "0") return 0;
  if (s == "1") return 1;
  return -1;
}

// Both the chassis directory and the board location must be valid; with either missing, every seam
// that needs this board fails.
std::optional<Board> ThisBoard() {
  auto c = Chassis::FromEnv();
  const int location = BoardLocationFromEnv();
  if (!c || location < 0) return std::nullopt;
  return Board{std::move(*c), location};
}

}  // namespace dyo::chassis
