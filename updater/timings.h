// The updater's timing constants (nominal; scaled by DYO_TIME_SCALE).
#pragma once

#include <chrono>

namespace dyo::timing {

// Pause before re-mounting the boot partition to verify it, and after a BIOS
// was written.
inline constexpr std::chrono::seconds kBootVerifyPause{5};
// Poll period of the root-archive decompression.
inline constexpr std::chrono::seconds kStagingPollInterval{1};

}  // namespace dyo::timing
