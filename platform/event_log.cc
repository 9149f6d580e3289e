// The log writer: one JSON line per event, appended in one write.
#include "platform/event_log.h"

#include <fcntl.h>
#include <json-c/json.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace {

using JsonPtr = std::unique_ptr<json_object, decltype(&json_object_put)>;

// The cluster log takes only KIVO_LOG_TYPE_DYO. The system and setting types share the system log,
// and any other type yields nullptr, which KIVOLogSet1 turns into -1.
const char* LogPathOf(int logType) {
  switch (logType) {
    case KIVO_LOG_TYPE_DYO:
      return KIVO_DYO_EVENT_LOG_PATH;
    case KIVO_LOG_TYPE_SYSTEM:
    case KIVO_LOG_TYPE_SETTING:
      return KIVO_SYSTEM_EVENT_LOG_PATH;
    default:
      return nullptr;
  }
}

json_object* TextOrNull(const char* text) {
  if (text == nullptr) return nullptr;
  // The length is capped at KIVO_LOG_TEXT_SIZE - 1, so a 5000-byte text keeps its first 1023
  // bytes. A null text becomes JSON null in the array.
  return json_object_new_string_len(text, static_cast<int>(strnlen(text, KIVO_LOG_TEXT_SIZE - 1)));
}

// The event's line, newline included; empty when it cannot be built.
std::string EventLine(unsigned level, unsigned long eventId, const char* const (&texts)[4]) {
  const JsonPtr obj(json_object_new_object(), &json_object_put);
  json_object* list = json_object_new_array();
  // The array is not yet owned by obj, so it is released here when either allocation failed.
  if (!obj || list == nullptr) {
    json_object_put(list);
    return {};
  }
  char event[24];
  // The id is zero-padded to at least eight hex digits: 1 becomes "0x00000001", and 0x13450002
  // stays "0x13450002".
  std::snprintf(event, sizeof event, "0x%08lx", eventId);
  json_object_object_add(obj.get(), "time", json_object_new_int64(static_cast<int64_t>(std::time(nullptr))));
  json_object_object_add(obj.get(), "level", json_object_new_int64(level));
  json_object_object_add(obj.get(), "event", json_object_new_string(event));
  for (const char* text : texts) json_object_array_add(list, TextOrNull(text));
  json_object_object_add(obj.get(), "texts", list);
  const char* line =
      json_object_to_json_string_ext(obj.get(), JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  // The returned text belongs to obj, so it is copied into the result before obj is released.
  return line == nullptr ? std::string() : std::string(line) + "\n";
}

}  // namespace

extern "C" int KIVOLogSet1(int logType, unsigned level, unsigned long eventId, const char* text1,
                           const char* text2, const char* text3, const char* text4) {
  const char* where = LogPathOf(logType);
  if (where == nullptr) {
    KLIB_LOG(LOG_ERR, "Unknown log type %d", logType);
    return -1;
  }
  const std::string line = EventLine(level, eventId, {text1, text2, text3, text4});
  if (line.empty()) {
    KLIB_LOG(LOG_ERR, "Failed to build the record of event 0x%lx", eventId);
    return -1;
  }
  const std::filesystem::path path = dyo::RootPath(where);
  std::error_code ec;
  // The error is ignored here; a directory that cannot be made shows up as the open failing.
  std::filesystem::create_directories(path.parent_path(), ec);
  const dyo::UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    KLIB_LOG(LOG_ERR, "Failed to open %s: %s", path.c_str(), std::strerror(errno));
    return -1;
  }
  // One write: O_APPEND places the whole line at the end at once.
  const ssize_t written = write(fd.get(), line.data(), line.size());
  if (written != static_cast<ssize_t>(line.size())) {
    KLIB_LOG(LOG_ERR, "Failed to append to %s: %s", path.c_str(),
             written < 0 ? std::strerror(errno) : "short write");
    return -1;
  }
  return 0;
}

extern "C" int KIVOLogSet1Imp(int logType, unsigned level, unsigned long eventId, const char* text1,
                              const char* text2, const char* text3, const char* text4,
                              const char* /*extra*/) {
  // The extra tag is dropped; the record is the same as KIVOLogSet1 writes.
  return KIVOLogSet1(logType, level, eventId, text1, text2, text3, text4);
}
