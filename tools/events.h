// `kivodyo events`: this node's cluster event log, oldest first, as text or
// JSON, optionally from a given time on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dyo::tools {

// A log line longer than this is skipped whole.
inline constexpr size_t kMaxEventLineBytes = 64 * 1024;
// Bytes kept of each text of an event.
inline constexpr size_t kMaxEventTextBytes = 1023;

struct EventRecord {
  int64_t time = 0;  // epoch seconds
  int64_t level = 0;
  std::string event;                              // "0x13450002" as logged
  std::optional<std::string> tag;                 // the mail tag, when the event has one
  std::vector<std::optional<std::string>> texts;  // as logged (null: none)
};

// The start of --since: epoch seconds, or UTC "YYYY-MM-DDTHH:MM:SS";
// nullopt for anything else.
std::optional<int64_t> ParseSince(std::string_view text);

// One line of the log; nullopt when it is not a well-formed record.
std::optional<EventRecord> ParseEventLine(std::string_view line);

// The records of the log at `path` at or after `since`, in the log's order.
// A missing log is an empty list; malformed and over-long lines are skipped.
// False with `error` set when the log cannot be read.
bool ReadEvents(const std::string& path, std::optional<int64_t> since, std::vector<EventRecord>* events,
                std::string* error);

// One line per event ("2026-12-13 21:50:01  level 3  0x13450002
// dyo_switchover  SN-B | Manual Trigger", UTC, "-" for an event without a
// tag), or {"events": [{"time", "time_text", "level", "event", "tag",
// "texts"}]}. Texts are shown printable.
std::string FormatEvents(const std::vector<EventRecord>& events, bool json);

// `kivodyo events`: prints this node's cluster event log from `since` on.
// Returns the exit status.
int ShowEvents(bool json, std::optional<int64_t> since, FILE* out, FILE* err);

}  // namespace dyo::tools
