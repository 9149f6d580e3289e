// Fuzzes the key/value line parser, the set/remove/section edits and the file
// reader. Input: a key line, a value line, a section line, then the file text.
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/kv_edit.h"
#include "core/kv_file.h"
#include "core/kv_format.h"
#include "core/kv_line.h"
#include "core/kv_section.h"

namespace {

using namespace dyo::kv;

// Aborts so the fuzzer records a crash named after the broken property.
void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "broken: %s\n", what);
    abort();
  }
}

// Example: "k\nv" gives "k" and leaves "v". With no newline the whole rest is the line and rest
// becomes empty.
std::string_view TakeLine(std::string_view* rest) {
  const size_t nl = rest->find('\n');
  const std::string_view line = rest->substr(0, nl);
  rest->remove_prefix(nl == std::string_view::npos ? rest->size() : nl + 1);
  return line;
}

// A key that a written entry line gives back unchanged.
bool RoundTrips(std::string_view entry, std::string_view key) {
  // Edits are checked only for keys that survive this, so a read-back failure points at the edit
  // and not at the key.
  const std::optional<Entry> parsed = ParseEntry(entry);
  return parsed && parsed->key == key;
}

// The file the reader is given: an in-memory file reached through its
// descriptor's /proc path. A file on disk would be flushed at every rewrite
// and hold the run to a few hundred inputs a second.
class ScratchFile {
 public:
  // Without the descriptor no input could reach the file reader, so the run stops. The /proc path
  // lets the reader open it by name.
  ScratchFile() : fd_(memfd_create("fuzz_kv_file", MFD_CLOEXEC)) {
    if (fd_ < 0) abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  // Truncating first keeps a shorter text from ending with the tail of the previous input. The
  // same path is returned on every call.
  const char* Write(std::string_view text) const {
    if (ftruncate(fd_, 0) != 0 ||
        pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
      abort();
    return path_.c_str();
  }

 private:
  int fd_;
  std::string path_;
};

void CheckParser(std::string_view text, std::string_view key) {
  LineCursor lines(text);
  size_t total = 0;
  while (const std::optional<std::string_view> line = lines.Next()) {
    total += line->size();
    if (const std::optional<Entry> entry = ParseEntry(*line)) {
      Check(entry->key.find('=') == std::string_view::npos, "key holds '='");
      Check(!entry->has_value || entry->value.size() < line->size(), "value longer than line");
    }
    SectionName(*line);
  }
  // The sizes add up only if each line keeps its newline and no byte is skipped.
  Check(total == text.size(), "lines do not cover the text");
  const auto first = FindValue(text, key, false);
  const auto last = FindValue(text, key, true);
  Check(first.has_value() == last.has_value(), "first and last disagree on presence");
}

void CheckEdits(std::string_view text, std::string_view key, std::string_view value,
                std::string_view section) {
  if (key.empty()) return;
  const std::optional<std::string> entry = RenderEntry("%s=\"%s\"\n", key, value);
  Check(entry.has_value(), "fixed format refused");
  if (!RoundTrips(*entry, key)) return;

  // Both the first and the last lookup must see the new value, which shows no older entry for the
  // key was left.
  const std::string set = SetEntry(text, key, *entry);
  Check(FindValue(set, key, false) == value, "set value does not read back");
  Check(FindValue(set, key, true) == value, "set left another entry");
  std::string removed;
  Check(RemoveEntries(set, key, &removed) == 1, "set did not leave exactly one line");
  Check(!FindValue(removed, key, true), "remove left the key");

  const std::optional<std::string> tabbed = RenderEntry(kSectionFormat, key, value);
  if (!RoundTrips(*tabbed, key) || section.find(']') != std::string_view::npos) return;
  const std::string in_section = SetSectionEntry(text, section, key, *tabbed);
  // The expected value is what the plain parser reads from the tabbed line itself, not `value`.
  Check(FindSectionValue(in_section, section, key) == FindValue(*tabbed, key, false),
        "section set does not read back");
  const std::string put = PutSection(text, section, SectionHeader(section) + *tabbed);
  Check(FindSection(put, section).has_value(), "put section missing");
}

void CheckFile(std::string_view text, const std::string& key) {
  // A key with a NUL would be cut short by c_str() and look up a different key than the parser.
  if (key.empty() || key.find('\0') != std::string::npos) return;
  // One in-memory file serves the whole run and is rewritten for each input.
  static const ScratchFile scratch;
  const char* path = scratch.Write(text);
  // Last occurrence, to match KLIBC_GET_LAST_OCCURRENCE.
  const std::optional<std::string_view> expected = FindValue(text, key, true);
  char buf[64];
  // The 'X' fill shows whether the reader wrote to the buffer.
  memset(buf, 'X', sizeof buf);
  const int rc = KLIBCFileGetKeyValue(path, key.c_str(), buf, sizeof buf, KLIBC_GET_LAST_OCCURRENCE);
  if (!expected) {
    Check(rc == 0, "absent key not 0");
  } else if (expected->size() + 1 > sizeof buf) {
    Check(rc == -1 && buf[0] == 'X' && buf[sizeof buf - 1] == 'X', "too long value touched the buffer");
  } else {
    // The count includes the NUL: a value "abc" must give 4.
    Check(
        rc == static_cast<int>(expected->size()) + 1 && memcmp(buf, expected->data(), expected->size()) == 0,
        "file read differs from the parser");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  // Copied into a std::string so CheckFile can pass a NUL-terminated key.
  const std::string key(TakeLine(&rest));
  const std::string_view value = TakeLine(&rest);
  const std::string_view section = TakeLine(&rest);
  const std::string_view text = rest;
  CheckParser(text, key);
  // Example: "k\nv\ns\nk=1\n" gives key "k", value "v", section "s" and text "k=1\n".
  if (IsOneLine(key) && IsOneLine(value) && IsOneLine(section)) CheckEdits(text, key, value, section);
  CheckFile(text, key);
  return 0;
}
