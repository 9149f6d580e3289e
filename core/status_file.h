// The status store's file and the unlocked reads and writes that the locked
// C operations, the sync record and the typed queries share.
#pragma once

#include <optional>
#include <string>

#include "core/lock_file.h"

namespace dyo::status {

// "/tmp/dyo/ha.status" resolved through the root.
std::string StorePath();

// Takes the status lock with the store's retries.
HeldLock TakeStatusLock();

// Reads `keyId` for `nodeType` into `buf` (1 present, 0 absent, -1 error;
// errors logged). A refused key or bad buffer is -1.
int Read(int nodeType, int keyId, char* buf, int size);

// Reads a decimal number of the key: nothing when absent, unreadable or not
// a number in [min, max].
std::optional<long> ReadNumber(int nodeType, int keyId, long min, long max);

// Writes `value` for the key with the store's line format, without locking.
// 0, or -1 (logged) for a refused key, a missing value or a failed write.
int Write(int nodeType, int keyId, const char* value);

}  // namespace dyo::status
