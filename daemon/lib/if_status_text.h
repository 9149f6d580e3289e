// The texts the network monitor publishes about this node's links, and the
// reading of the link status text by its consumers.
//
// Link status text (local DYO_STATUS_HOST_IF_STATUS, the data of
// NetLinkChanged): one "yes"/"no" per sampled entry, separated by ",":
// entry 0 is the cluster link "mon.hb0", entry p the p-th configured
// interface. A bond is one entry, "yes" while the bond carries traffic (at
// least one member link up); its members' states are not listed, so the text
// of 9 entries is at most 35 characters and fits the 36-byte record with its
// NUL, and a bond is judged by the same "yes" as a plain interface.
//
// Link speed text (local DYO_STATUS_HOST_IF_SPEED): one decimal speed per
// entry (-1 for a link down or without speed), separated by ","; a bond's
// entry lists its members' speeds separated by ":" in member order, as the
// configured-interface reader takes them. At most 71 characters: entries
// that do not fit are left out (read as unknown).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dyo::netmon {

// "mon.hb0" and up to 8 configured interfaces.
inline constexpr size_t kMaxEntries = 9;
// The link status text with its NUL, and the speed text with its NUL.
inline constexpr size_t kStatusTextSize = 36;
inline constexpr size_t kSpeedTextSize = 72;

struct LinkSample {
  bool up = false;
  int speed = -1;
  bool bond = false;
  std::vector<LinkSample> members;  // a bond's members, in order
};

std::string StatusText(const std::vector<LinkSample>& samples);
std::string SpeedText(const std::vector<LinkSample>& samples);

// The entries of a link status text: true for "yes" (any letter case), false
// for anything else. An entry written with member states after ":" is judged
// by its own first piece. At most kMaxEntries entries are read.
std::vector<bool> ParseStatusText(std::string_view text);

// "yes"/"no" per flag, separated by ",".
std::string FlagsText(const std::vector<bool>& flags);
// The names joined with ",".
std::string JoinNames(const std::vector<std::string>& names);

}  // namespace dyo::netmon
