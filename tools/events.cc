/*
 * Reads this node's cluster event log, one JSON record per line, and prints it as text or JSON.
 * ShowEvents drives the path: ReadEvents splits the file into lines with a length cap,
 * ParseEventLine checks each line strictly and builds an EventRecord, and FormatEvents renders the
 * kept records in file order. ParseSince turns the --since argument into the epoch seconds that
 * ReadEvents compares with each record's time. The helpers hold no shared state, and each text is
 * cut and made printable again when shown.
 */
#include "tools/events.h"

#include <json-c/json.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>

#include "node/event_log.h"
#include "platform/event_log.h"
#include "platform/paths.h"
#include "tools/cli.h"
#include "tools/status_view.h"

namespace dyo::tools {
namespace {

using JsonPtr = std::unique_ptr<json_object, decltype(&json_object_put)>;

// A record nests an array in an object; anything deeper is not one.
constexpr int kMaxJsonDepth = 4;
// Upper bound on the entries of a record's "texts" array; a record with five or more is refused
// whole, not cut.
constexpr size_t kMaxTexts = 4;
constexpr size_t kMaxEventIdText = 18;  // "0x" and 16 hex digits

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// AllDigits refuses "", "-5" and "+5" before from_chars runs; from_chars then refuses values
// beyond int64, such as twenty nines, with result_out_of_range.
std::optional<int64_t> Number(std::string_view text) {
  if (!AllDigits(text)) return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Works in UTC through gmtime_r, so the output does not depend on the local time zone; "?" is
// returned when the time cannot be broken down or does not fit the 40-byte buffer.
std::string TimeText(int64_t time, const char* format) {
  const time_t t = static_cast<time_t>(time);
  struct tm tm {};
  char buf[40];
  if (gmtime_r(&t, &tm) == nullptr || std::strftime(buf, sizeof buf, format, &tm) == 0) return "?";
  return buf;
}

json_object* Get(json_object* obj, const char* key) {
  json_object* value = nullptr;
  return json_object_object_get_ex(obj, key, &value) ? value : nullptr;
}

// Needs "0x" and then 1 to 16 hex digits. from_chars with base 16 takes no prefix, so the prefix
// is stripped first, and "0x1345zz01" stops at 'z' and is refused.
std::optional<unsigned long> EventId(std::string_view text) {
  if (text.size() < 3 || text.size() > kMaxEventIdText || text.substr(0, 2) != "0x") return std::nullopt;
  unsigned long id = 0;
  const std::string_view digits = text.substr(2);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id, 16);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

std::string Shown(const std::string& text) { return Printable(text.substr(0, kMaxEventTextBytes)); }

// Null texts are skipped rather than shown empty, so ["SN-B", null, null, null] prints as "SN-B",
// and an empty or all-null list prints nothing.
std::string JoinedTexts(const EventRecord& e) {
  std::string out;
  for (const auto& text : e.texts) {
    if (!text) continue;
    out += (out.empty() ? "" : " | ") + Shown(*text);
  }
  return out;
}

// A missing tag and null texts are added as JSON null, so every object has the same members and
// each text keeps its position. The caller owns the returned object.
json_object* EventJson(const EventRecord& e) {
  json_object* obj = json_object_new_object();
  json_object_object_add(obj, "time", json_object_new_int64(e.time));
  json_object_object_add(obj, "time_text",
                         json_object_new_string(TimeText(e.time, "%Y-%m-%dT%H:%M:%SZ").c_str()));
  json_object_object_add(obj, "level", json_object_new_int64(e.level));
  json_object_object_add(obj, "event", json_object_new_string(e.event.c_str()));
  json_object_object_add(obj, "tag", e.tag ? json_object_new_string(e.tag->c_str()) : nullptr);
  json_object* texts = json_object_new_array();
  for (const auto& text : e.texts) {
    json_object_array_add(texts, text ? json_object_new_string(Shown(*text).c_str()) : nullptr);
  }
  json_object_object_add(obj, "texts", texts);
  return obj;
}

}  // namespace

// All digits take the epoch-seconds path. Anything else must be exactly 19 characters with
// separators at fixed places, so "2026-12-13T21:50:01Z" and "2026-1-13T21:50:01" fail on length,
// and "21:5x:01" fails in Number.
std::optional<int64_t> ParseSince(std::string_view text) {
  if (AllDigits(text)) return Number(text);
  // YYYY-MM-DDTHH:MM:SS, every field two digits but the year.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const auto year = Number(text.substr(0, 4));
  const auto month = Number(text.substr(5, 2));
  const auto day = Number(text.substr(8, 2));
  const auto hour = Number(text.substr(11, 2));
  const auto minute = Number(text.substr(14, 2));
  const auto second = Number(text.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  struct tm tm {};
  tm.tm_year = static_cast<int>(*year - 1900);
  tm.tm_mon = static_cast<int>(*month - 1);
  tm.tm_mday = static_cast<int>(*day);
  tm.tm_hour = static_cast<int>(*hour);
  tm.tm_min = static_cast<int>(*minute);
  tm.tm_sec = static_cast<int>(*second);
  const struct tm asked = tm;
  const time_t t = timegm(&tm);
  // timegm carries over out-of-range fields (February 30th): refuse those.
  if (tm.tm_year != asked.tm_year || tm.tm_mon != asked.tm_mon || tm.tm_mday != asked.tm_mday ||
      tm.tm_hour != asked.tm_hour || tm.tm_min != asked.tm_min || tm.tm_sec != asked.tm_sec) {
    // For example, "2025-02-29" becomes March 1 and "T24:00:00" becomes the next midnight, so tm
    // no longer matches asked. "2024-02-29" is a real leap day and passes as 1709164800.
    return std::nullopt;
  }
  return static_cast<int64_t>(t);
}

// A record must be one JSON object, nested no deeper than kMaxJsonDepth, with integer "time" and
// "level", a string "event" holding a hex id, and a "texts" array of at most kMaxTexts strings or
// nulls. Other members are ignored. Empty lines and lines over kMaxEventLineBytes are refused
// before parsing.
std::optional<EventRecord> ParseEventLine(std::string_view line) {
  if (line.empty() || line.size() > kMaxEventLineBytes) return std::nullopt;
  std::unique_ptr<json_tokener, decltype(&json_tokener_free)> tok(json_tokener_new_ex(kMaxJsonDepth),
                                                                  &json_tokener_free);
  if (!tok) return std::nullopt;
  const JsonPtr root(json_tokener_parse_ex(tok.get(), line.data(), static_cast<int>(line.size())),
                     &json_object_put);
  // Anything after the object other than spaces, tabs or CR refuses the line, as in "{...}
  // trailing". A top-level array such as "[1, 2]" fails the object check.
  if (!root || json_tokener_get_error(tok.get()) != json_tokener_success ||
      line.find_first_not_of(" \t\r", json_tokener_get_parse_end(tok.get())) != std::string_view::npos ||
      !json_object_is_type(root.get(), json_type_object)) {
    return std::nullopt;
  }
  json_object* time = Get(root.get(), "time");
  json_object* level = Get(root.get(), "level");
  json_object* event = Get(root.get(), "event");
  json_object* texts = Get(root.get(), "texts");
  // "time": "1" fails the int check, and "event": 322240513 fails the string check. An absent
  // member comes back from Get as null and fails each check too.
  if (!json_object_is_type(time, json_type_int) || !json_object_is_type(level, json_type_int) ||
      !json_object_is_type(event, json_type_string) || !json_object_is_type(texts, json_type_array) ||
      json_object_array_length(texts) > kMaxTexts) {
    return std::nullopt;
  }
  EventRecord e;
  e.time = json_object_get_int64(time);
  e.level = json_object_get_int64(level);
  e.event.assign(json_object_get_string(event), static_cast<size_t>(json_object_get_string_len(event)));
  const auto id = EventId(e.event);
  if (!id) return std::nullopt;
  if (const char* tag = DYOEventMailTag(*id)) e.tag = tag;
  for (size_t i = 0; i < json_object_array_length(texts); ++i) {
    json_object* text = json_object_array_get_idx(texts, i);
    // A JSON null stays in its slot as nullopt, so the second text remains second even when the
    // first is null.
    if (text == nullptr) {
      e.texts.emplace_back(std::nullopt);
      continue;
    }
    if (!json_object_is_type(text, json_type_string)) return std::nullopt;
    // Long texts are cut here and the record is still kept; a 3000-byte text keeps its first 1023
    // bytes.
    const size_t len = std::min(static_cast<size_t>(json_object_get_string_len(text)), kMaxEventTextBytes);
    e.texts.emplace_back(std::string(json_object_get_string(text), len));
  }
  return e;
}

// Reads 8 KiB blocks and builds lines by hand, so no line longer than kMaxEventLineBytes is ever
// held. The "e" mode asks for close-on-exec. A missing file returns true with an empty list.
bool ReadEvents(const std::string& path, std::optional<int64_t> since, std::vector<EventRecord>* events,
                std::string* error) {
  events->clear();
  std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(path.c_str(), "re"), &std::fclose);
  if (!in) {
    if (errno == ENOENT) return true;
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  bool overlong = false;
  // Parses the collected line unless it was cut, keeps the record when its time is at or after
  // since, and resets the state for the next line.
  const auto take = [&] {
    if (!overlong) {
      if (auto e = ParseEventLine(line); e && (!since || e->time >= *since)) events->push_back(std::move(*e));
    }
    line.clear();
    overlong = false;
  };
  char buf[8192];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, in.get())) > 0) {
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        take();
      } else if (!overlong) {
        // A line of exactly kMaxEventLineBytes bytes is kept. The next byte before a newline marks
        // the line overlong, drops what was collected, and ignores the rest up to the newline.
        if (line.size() < kMaxEventLineBytes) {
          line.push_back(buf[i]);
        } else {
          overlong = true;
          line.clear();
        }
      }
    }
  }
  // Checked after the loop, so a read error fails the call even when some records were already
  // collected into events.
  if (std::ferror(in.get())) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // A last line with no newline is still parsed; one cut short by a failed write fails to parse
  // and is dropped.
  if (!line.empty() || overlong) take();
  return true;
}

// The JSON form is a single line, "{\"events\":[]}" when there are no events; the text form has
// one line per event and is empty when there are none.
std::string FormatEvents(const std::vector<EventRecord>& events, bool json) {
  if (json) {
    const JsonPtr root(json_object_new_object(), &json_object_put);
    json_object* list = json_object_new_array();
    for (const EventRecord& e : events) json_object_array_add(list, EventJson(e));
    json_object_object_add(root.get(), "events", list);
    return std::string(json_object_to_json_string_ext(root.get(), JSON_C_TO_STRING_PLAIN)) + "\n";
  }
  std::string out;
  for (const EventRecord& e : events) {
    out += TimeText(e.time, "%Y-%m-%d %H:%M:%S") + "  level " + std::to_string(e.level) + "  " +
           Printable(e.event) + "  " + (e.tag ? *e.tag : "-");
    const std::string texts = JoinedTexts(e);
    if (!texts.empty()) out += "  " + texts;
    out += "\n";
  }
  return out;
}

// When reading fails, prints "kivodyo: " and the reason on err, writes nothing to out, and returns
// kExitFailed.
int ShowEvents(bool json, std::optional<int64_t> since, FILE* out, FILE* err) {
  std::vector<EventRecord> events;
  std::string error;
  if (!ReadEvents(RootPath(KIVO_DYO_EVENT_LOG_PATH), since, &events, &error)) {
    std::fprintf(err, "kivodyo: %s\n", error.c_str());
    return kExitFailed;
  }
  std::fputs(FormatEvents(events, json).c_str(), out);
  return kExitOk;
}

}  // namespace dyo::tools
