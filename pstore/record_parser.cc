#include "pstore/record_parser.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include "platform/log.h"
#include "pstore/time_stamp.h"

namespace dyo::pstore {
namespace {

// A cursor over one line with the few scanf-like steps the record format
// needs, each bounded by the line.
class LineScanner {
 public:
  explicit LineScanner(std::string_view line) : s_(line) {}

  std::string_view rest() const { return s_; }

  void SkipSpace() {
    while (!s_.empty() && std::isspace(static_cast<unsigned char>(s_.front()))) s_.remove_prefix(1);
  }

  bool Literal(std::string_view text) {
    if (!s_.starts_with(text)) return false;
    s_.remove_prefix(text.size());
    return true;
  }

  // A run of characters up to white space or NUL, after leading white space.
  std::string_view Word() {
    SkipSpace();
    size_t n = 0;
    while (n < s_.size() && s_[n] != '\0' && !std::isspace(static_cast<unsigned char>(s_[n]))) ++n;
    const std::string_view word = s_.substr(0, n);
    s_.remove_prefix(n);
    return word;
  }

  // One or more decimal digits, skipped.
  bool Digits() {
    size_t n = 0;
    while (n < s_.size() && std::isdigit(static_cast<unsigned char>(s_[n]))) ++n;
    s_.remove_prefix(n);
    return n > 0;
  }

  // A decimal integer with optional sign after leading white space; false
  // when there is none or it does not fit `T`.
  template <typename T>
  bool Integer(T* out) {
    SkipSpace();
    std::string_view text = s_;
    if (text.starts_with('+')) {
      text.remove_prefix(1);
      if (text.starts_with('-')) return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    if (ec != std::errc()) return false;
    s_.remove_prefix(static_cast<size_t>(end - s_.data()));
    return true;
  }

 private:
  std::string_view s_;
};

// "<header> Part<n>, btime <seconds>".
bool ParseHeaderLine(std::string_view line, DumpPart* part) {
  LineScanner scan(line);
  const std::string_view word = scan.Word();
  if (word.empty()) return false;
  int number = 0;
  int64_t btime = 0;
  scan.SkipSpace();
  if (!scan.Literal("Part") || !scan.Integer(&number) || !scan.Literal(",")) return false;
  scan.SkipSpace();
  if (!scan.Literal("btime") || !scan.Integer(&btime)) return false;
  const size_t kept = std::min(word.size(), kHeaderLen);
  std::memcpy(part->header, word.data(), kept);
  part->header[kept] = '\0';
  part->part = number;
  part->btime = btime;
  return true;
}

// "<level>[seconds.fraction]text": the seconds since boot and the text (which
// must not be empty).
bool ParseLogLine(std::string_view line, int* seconds, std::string_view* text) {
  LineScanner scan(line);
  if (!scan.Literal("<") || !scan.Digits() || !scan.Literal(">[") || !scan.Integer(seconds) ||
      !scan.Literal(".") || !scan.Digits() || !scan.Literal("]") || scan.rest().empty()) {
    return false;
  }
  *text = scan.rest();
  return true;
}

// Appends one log line (`line` without, `newline` telling whether it had its
// line end) to the part's text, stamped with wall-clock time when it is a
// kernel log line.
void AppendLine(std::string_view line, bool newline, DumpPart* part) {
  int seconds = 0;
  std::string_view text;
  if (ParseLogLine(line, &seconds, &text)) {
    int64_t when = 0;
    std::string stamp;
    if (!__builtin_add_overflow(part->btime, seconds, &when) && FormatLocalTime(when, &stamp)) {
      part->text.append(stamp).append(text).push_back('\n');
      return;
    }
    KLIB_LOG(LOG_ERR, "Failed to format time string: %d", seconds);
  }
  part->text.append(line);
  if (newline) part->text.push_back('\n');
}

}  // namespace

bool ParseRecord(std::string_view file_name, std::string_view content, DumpPart* part) {
  *part = DumpPart{};
  part->file_name.assign(file_name);
  if (content.empty()) return true;
  part->text.reserve(1024);

  size_t end = content.find('\n');
  if (!ParseHeaderLine(content.substr(0, end), part)) {
    KLIB_LOG(LOG_ERR, "Fail to parsing information of partial log");
    return false;
  }
  while (end != std::string_view::npos) {
    content.remove_prefix(end + 1);
    if (content.empty()) break;
    end = content.find('\n');
    AppendLine(content.substr(0, end), end != std::string_view::npos, part);
  }
  return true;
}

}  // namespace dyo::pstore
