// The compatibility pre-check ("-p"): tells the administration interface,
// in the administrator's language, whether the update may go on.
#pragma once

#include <string>

#include "updater/options.h"

namespace dyo::updater {

inline constexpr char kReasonPath[] = "/tmp/customized_reason";

// 0 when the update may go on; 62 when it is blocked. The verdict is left in
// "/tmp/customized_reason" (`reason`, `can_continue`).
int RunPrecheck(const std::string& update_dir, const Options& opt);

}  // namespace dyo::updater
