// The process-wide last-error record of the key/value functions.
#pragma once

namespace dyo::kv {

// Records `code` with the failing source file and line.
void SetError(int code, const char* file, int line);

}  // namespace dyo::kv

#define KLIBC_SET_ERR(code) ::dyo::kv::SetError((code), __FILE_NAME__, __LINE__)
