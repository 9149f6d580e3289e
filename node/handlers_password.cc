// SyncPWToRemote (42): the administrator's password hash of the active node
// copied into the passive (or junior) node's shadow file. Only the hash field
// of the "admin:" line changes; the file is rewritten through a temporary file
// beside it (synced, owner and mode kept, one rename), so a reader never sees
// a part of it, and not at all when the hash is already the same. The hash is
// a secret: it is never logged and never goes back to a requester.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/dyo_types.h"
#include "core/kv_io.h"
#include "core/status_queries.h"
#include "core/str_list.h"
#include "node/mgr_handlers.h"
#include "node/peer_answer.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

constexpr char kShadow[] = "/etc/shadow";
constexpr std::string_view kAccount = "admin:";
// The origin always sends this many bytes: the hash, NUL-terminated and
// zero-filled.
constexpr uint32_t kHashPayload = 16384;
// The longest shadow line read or written.
constexpr size_t kLineMax = 512;

// Where the administrator's line lies in `text`: its start and length; false
// when there is none.
bool FindAccountLine(std::string_view text, size_t* start, size_t* length) {
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = std::min(text.find('\n', pos), text.size());
    if (text.substr(pos, end - pos).starts_with(kAccount)) {
      *start = pos;
      *length = end - pos;
      return true;
    }
    pos = end + 1;
  }
  return false;
}

// The hash field of the administrator's line, or false (logged).
bool ReadLocalHash(std::string* hash) {
  std::string text;
  size_t start = 0, length = 0;
  if (!dyo::kv::ReadWholeFile(dyo::RootPath(kShadow).c_str(), &text) ||
      !FindAccountLine(text, &start, &length) || length > kLineMax) {
    DYO_ERR("Failed to get pw");
    return false;
  }
  const std::vector<std::string> fields = dyo::SplitText(std::string_view(text).substr(start, length), ':');
  if (fields.size() < 2) {
    DYO_ERR("Failed to strsep");
    return false;
  }
  *hash = fields[1];
  return true;
}

// Why a received hash cannot be written into the shadow file, empty when it
// can: a field separator or a line break would change other fields or add
// lines, and an empty field would leave the account without a password.
std::string HashRefusal(std::string_view hash) {
  if (hash.empty()) return "the password hash is empty";
  if (hash.find_first_of(":\r\n") != std::string_view::npos)
    return "the password hash holds a field separator or a line break";
  return {};
}

// The hash the record carries, NUL-terminated within what was sent.
bool ReceivedHash(const DYO_MSG* msg, std::string* hash) {
  const size_t size = std::min<size_t>(msg->dataSize, sizeof msg->data);
  const void* nul = std::memchr(msg->data, '\0', size);
  if (nul == nullptr) return false;
  hash->assign(msg->data, static_cast<const char*>(nul) - msg->data);
  return true;
}

int PutLocalHash(DYO_MSG* msg) {
  std::string hash;
  if (!ReadLocalHash(&hash)) return -1;
  if (!HashRefusal(hash).empty() || hash.size() >= kHashPayload) {
    DYO_ERR("The local password hash cannot be sent");
    return -1;
  }
  std::memset(msg->data, 0, kHashPayload);
  std::memcpy(msg->data, hash.data(), hash.size());
  msg->dataSize = kHashPayload;
  msg->sendToRemote = 1;
  return 0;
}

// Replaces the hash field of the administrator's line; the rest of the file
// stays byte for byte.
int StoreHash(DYO_MSG* msg) {
  const int role = DYOGetLocalRole();
  if (role != DYO_ROLE_PASSIVE && role != DYO_ROLE_JUNIOR) {
    DYO_ERR("Permission denied because local role is '%d'", role);
    return dyo::peer::Refuse(msg, "the partner is not passive or junior: it keeps its own password");
  }
  std::string hash;
  if (!ReceivedHash(msg, &hash)) return dyo::peer::Refuse(msg, "the password hash is not NUL-terminated");
  if (const std::string why = HashRefusal(hash); !why.empty()) return dyo::peer::Refuse(msg, why);

  std::string why;
  const std::string path = dyo::RootPath(kShadow);
  const int rc =
      dyo::kv::RewriteFile(path.c_str(), false, [&](std::string_view old_text, bool, std::string* out) {
        size_t start = 0, length = 0;
        if (!FindAccountLine(old_text, &start, &length) || length > kLineMax) {
          why = "the partner's shadow file has no administrator line";
          return dyo::kv::Edit::kKeep;
        }
        std::vector<std::string> fields = dyo::SplitText(old_text.substr(start, length), ':');
        if (fields.size() < 2) {
          why = "the partner's administrator line has no password field";
          return dyo::kv::Edit::kKeep;
        }
        if (fields[1] == hash) return dyo::kv::Edit::kKeep;
        fields[1] = hash;
        const std::string line = dyo::JoinText(fields, ':');
        if (line.size() > kLineMax) {
          why = "the new administrator line is too long";
          return dyo::kv::Edit::kKeep;
        }
        *out = std::string(old_text.substr(0, start)) + line + std::string(old_text.substr(start + length));
        return dyo::kv::Edit::kWrite;
      });
  if (rc != 0) {
    DYO_ERR("Failed to replace shadow file: error 0x%x", static_cast<unsigned>(rc));
    return dyo::peer::Refuse(msg, "the partner could not rewrite its shadow file");
  }
  if (!why.empty()) return dyo::peer::Refuse(msg, why);
  std::memset(msg->data, 0, sizeof msg->data);
  msg->dataSize = 0;
  return 0;
}

}  // namespace

int DYOHandleSyncPWToRemote(DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      return PutLocalHash(msg);
    case DYOPass::kPeer:
      return StoreHash(msg);
    case DYOPass::kReturn:
      DYO_NOTICE("Receive the response and it is unnecessary, cmd: %u", msg->commandType);
      if (DYOPartnerOutcome(msg) == 0) {
        std::memset(msg->data, 0, sizeof msg->data);
        msg->dataSize = 0;
        return 0;
      }
      dyo::peer::KeepPartnerReason(msg, kHashPayload, "the partner did not answer");
      return -1;
  }
  return -1;
}
