/*
 * Reads and checks checksum files made of a header line and then one "name crc size" line per
 * image. ReadLines caps the line length and strips a CR at the end of each line. IsChecksumHeader
 * and ParseEntry accept only strictly formed lines, and VerifyImages recomputes every listed image
 * with CksumFile. FindChecksumLine and ReadChecksumHeader return raw lines with the newline
 * restored, for use in building a new checksum file.
 */
#include "updater/bootpart/checksum_file.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>

#include "platform/log.h"
#include "updater/bootpart/cksum.h"

namespace dyo::bootpart {
namespace {

// Longest line the files hold; longer lines are malformed.
constexpr size_t kMaxLine = 512;
// Longest image name accepted in an entry.
constexpr size_t kMaxName = 64;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view SkipBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

// Skips leading blanks, returns the run of non-blank characters and advances `s` past it; at the
// end of the line it returns an empty field.
std::string_view NextField(std::string_view* s) {
  *s = SkipBlanks(*s);
  size_t n = 0;
  while (n < s->size() && !IsBlank((*s)[n])) ++n;
  std::string_view field = s->substr(0, n);
  s->remove_prefix(n);
  return field;
}

// Digits only, with no sign and at most 20 characters; leading zeros are allowed. With max
// 4294967295 and input "4294967296", the last step has v=429496729 and d=6, and
// (4294967295-6)/10=429496728 is below v, so the input is rejected; input "4294967295" passes the
// same test.
bool ParseUnsigned(std::string_view s, uint64_t max, uint64_t* out) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

// Rejecting "/", "." and ".." keeps a name from adding directory parts to dir + "/" + name.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxName && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos;
}

// Exactly three fields: crc up to UINT32_MAX and size up to INT64_MAX; anything but blanks after
// them rejects the line.
bool ParseEntry(std::string_view line, ChecksumEntry* e) {
  const std::string_view name = NextField(&line);
  const std::string_view crc = NextField(&line);
  const std::string_view size = NextField(&line);
  uint64_t c = 0, s = 0;
  if (!IsPlainName(name) || !ParseUnsigned(crc, UINT32_MAX, &c) || !ParseUnsigned(size, INT64_MAX, &s) ||
      !SkipBlanks(line).empty())
    return false;
  e->name = std::string(name);
  e->crc = static_cast<uint32_t>(c);
  e->size = s;
  return true;
}

// Reads the lines of `path`; false when it cannot be opened or a line is too long.
bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // The length limit also counts a trailing CR, since the CR is stripped afterwards.
    if (line.size() > kMaxLine) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(line);
  }
  return true;
}

}  // namespace

bool IsChecksumHeader(std::string_view line) {
  // Accepts '#', blanks, "Kivocksum", blanks, one number up to UINT32_MAX and then only blanks,
  // for example "# Kivocksum 3".
  if (line.empty() || line.front() != '#') return false;
  line.remove_prefix(1);
  if (line.empty() || !IsBlank(line.front())) return false;
  if (NextField(&line) != "Kivocksum") return false;
  if (line.empty() || !IsBlank(line.front())) return false;
  uint64_t count = 0;
  if (!ParseUnsigned(NextField(&line), UINT32_MAX, &count)) return false;
  return SkipBlanks(line).empty();
}

bool ReadChecksumFile(const std::string& path, ChecksumFile* out) {
  std::vector<std::string> lines;
  if (!ReadLines(path, &lines)) {
    KLIB_LOG(LOG_ERR, "fail to read checksum file %s", path.c_str());
    return false;
  }
  // An empty file fails as a bad header.
  if (lines.empty() || !IsChecksumHeader(lines.front())) {
    KLIB_LOG(LOG_ERR, "bad checksum header in %s", path.c_str());
    return false;
  }
  ChecksumFile f;
  f.header = lines.front();
  for (size_t i = 1; i < lines.size(); ++i) {
    if (SkipBlanks(lines[i]).empty()) continue;
    ChecksumEntry e;
    if (!ParseEntry(lines[i], &e)) {
      KLIB_LOG(LOG_ERR, "bad checksum line %zu in %s", i + 1, path.c_str());
      return false;
    }
    f.entries.push_back(std::move(e));
  }
  *out = std::move(f);
  return true;
}

std::string ChecksumLine(std::string_view name, uint32_t crc, uint64_t size) {
  char buf[64];
  // Writes the same layout ParseEntry reads: ("zImage", 12, 34) gives "zImage 12 34\n".
  snprintf(buf, sizeof buf, " %" PRIu32 " %" PRIu64 "\n", crc, size);
  return std::string(name) + buf;
}

std::optional<std::string> FindChecksumLine(const std::string& path, std::string_view name) {
  std::vector<std::string> lines;
  if (!ReadLines(path, &lines)) return std::nullopt;
  // Starts after the header without validating it and matches on the first field only; the first
  // matching line wins.
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view rest = lines[i];
    if (NextField(&rest) == name) return lines[i] + "\n";
  }
  return std::nullopt;
}

std::optional<std::string> ReadChecksumHeader(const std::string& path) {
  std::vector<std::string> lines;
  if (!ReadLines(path, &lines) || lines.empty() || !IsChecksumHeader(lines.front())) return std::nullopt;
  return lines.front() + "\n";
}

bool VerifyImages(const std::string& dir, const std::string& checksum_path) {
  ChecksumFile f;
  if (!ReadChecksumFile(checksum_path, &f)) return false;
  // Stops at the first missing or mismatched image; files in `dir` that the checksum file does not
  // list are not checked.
  for (const ChecksumEntry& e : f.entries) {
    uint32_t crc = 0;
    uint64_t size = 0;
    const std::string path = dir + "/" + e.name;
    if (!CksumFile(path, &crc, &size)) {
      KLIB_LOG(LOG_ERR, "image %s is missing", path.c_str());
      return false;
    }
    if (crc != e.crc || size != e.size) {
      KLIB_LOG(LOG_ERR,
               "image %s does not match its checksum (%" PRIu32 " %" PRIu64 ", want %" PRIu32 " %" PRIu64 ")",
               path.c_str(), crc, size, e.crc, e.size);
      return false;
    }
  }
  return true;
}

}  // namespace dyo::bootpart
