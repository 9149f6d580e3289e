// Keeps C++ exceptions inside the C entry points of the key/value functions:
// an allocation failure becomes error 0x0200 and the given failure result.
#pragma once

#include <new>
#include <stdexcept>

#include "core/kv_error.h"
#include "core/kv_file.h"

namespace dyo::kv {

template <typename R, typename Fn>
R Guarded(R on_failure, Fn&& fn) noexcept {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    KLIBC_SET_ERR(KLIBC_ERR_OUT_OF_MEMORY);
  } catch (const std::length_error&) {
    KLIBC_SET_ERR(KLIBC_ERR_OUT_OF_MEMORY);
  }
  return on_failure;
}

}  // namespace dyo::kv
