// The power-off library's question "is a storage space busy": an operation on
// a storage space (creation, expansion, migration) that must not be cut by a
// move of the active role. This implementation reads a per-board file of the
// simulated chassis named by DYO_CHASSIS_DIR, "space-busy.<board location>",
// which the chassis tool or a test sets: missing, empty or "0" not busy, "1"
// busy.
// It cannot answer (nothing) without a chassis and board, or when the file
// cannot be read or holds anything else, as the library fails without its
// service.
#pragma once

#include <optional>
#include <string>

namespace dyo::poweroff {

// True when a storage space of this node is busy; nothing when unknown.
std::optional<bool> IsSpaceBusy();

// The file that answers for board `location` of the chassis in `chassis_dir`.
std::string SpaceBusyFile(const std::string& chassis_dir, int location);

}  // namespace dyo::poweroff
