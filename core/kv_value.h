// Hand-over of a found value to a caller's C buffer, shared by the plain and
// the sectioned readers.
#pragma once

#include <string_view>

namespace dyo::kv {

// Copies `value` and its NUL into `buf` when they fit in `size` and returns
// the length plus one; otherwise records 0x0100, leaves `buf` alone and
// returns -1.
int CopyValue(std::string_view value, char* buf, int size);

// True for a usable (buf, size) pair: no negative size, and a buffer unless
// the size is zero.
bool ValidBuffer(const char* buf, int size);

}  // namespace dyo::kv
