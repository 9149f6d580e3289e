// The manager's housekeeping loop, every 600 seconds for ever.
#pragma once

#include <cstdint>

[[noreturn]] void DYOMgrHousekeeping(int64_t timeCode);
