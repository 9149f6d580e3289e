// The bytes of a file transfer stream, for tests and the chassis' impostor:
// the size header, the content and the MAC over both with `keys`.
#pragma once

#include <cstdio>
#include <string>

#include "messaging/datagram_mac.h"
#include "messaging/link_key.h"
#include "node/file_transfer.h"

namespace dyo::transfer::testing {

inline std::string SealedStream(const std::string& content, const link::LinkKeys& keys) {
  char header[kSizeHeaderSize] = {};
  std::snprintf(header, sizeof header, "%zu", content.size());
  std::string s(header, sizeof header);
  s += content;
  const auto mac = link::MacOf(keys, {reinterpret_cast<const uint8_t*>(s.data()), s.size()});
  if (mac) s.append(reinterpret_cast<const char*>(mac->data()), mac->size());
  return s;
}

}  // namespace dyo::transfer::testing
