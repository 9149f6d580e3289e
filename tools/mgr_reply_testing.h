// Test support for the tool's verbs: a request answered the way the request
// client answers, with the reply's bytes in a buffer the caller frees.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/mgr_client.h"

namespace dyo::testing {

// Puts `reply` into `req`'s answer (nothing when it is empty).
inline void GiveReply(DYO_MGR_REQ* req, const std::string& reply) {
  if (reply.empty()) return;
  req->dataOut = std::malloc(reply.size());
  std::memcpy(req->dataOut, reply.data(), reply.size());
  req->dataOutSize = static_cast<uint32_t>(reply.size());
}

}  // namespace dyo::testing
