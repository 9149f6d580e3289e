/*
 * Turns a dump into an entry appended to a per-kind log file. DumpKind picks and checks the file
 * name from the header, and DumpTimeFromName takes the dump time from the first part's file name.
 * WriteDump checks both before opening anything, then writes the whole entry and flushes it.
 */
#include "pstore/record_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/log.h"
#include "platform/unique_fd.h"
#include "pstore/time_stamp.h"

namespace dyo::pstore {
namespace {

constexpr int64_t kNameTimeDivisor = 100000;

bool IsKindChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write also counts as failure, so the loop cannot repeat without progress.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The kind's file in the output directory, for appending. Never follows a
// link and accepts only a regular file (a FIFO planted there would block).
UniqueFd OpenKindFile(int out_dir_fd, const std::string& kind) {
  UniqueFd fd(openat(out_dir_fd, kind.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  struct stat st {};
  // A non-regular file that was opened without blocking is closed again by reset, which leaves the
  // result invalid.
  if (fd.valid() && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
  return fd;
}

}  // namespace

std::optional<std::string> DumpKind(const char* header) {
  const std::string_view whole(header, strnlen(header, kHeaderLen));
  // Without a '#', find gives npos and the whole header is the kind.
  std::string kind(whole.substr(0, whole.find('#')));
  for (char& c : kind) {
    // Upper case is folded before the check, so "Panic" is accepted as "panic".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!IsKindChar(c)) return std::nullopt;
  }
  if (kind.empty()) return std::nullopt;
  return kind;
}

bool DumpTimeFromName(std::string_view file_name, int64_t* seconds) {
  const size_t dash = file_name.rfind('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view digits = file_name.substr(dash + 1);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text after the dash must be digits: "12x" fails the end check, and an empty tail or
  // an int64 overflow fails from_chars.
  if (ec != std::errc() || end != digits.data() + digits.size() || value < 0) return false;
  *seconds = value / kNameTimeDivisor;
  return true;
}

WriteOutcome WriteDump(int out_dir_fd, std::string_view out_dir_path, const Dump& dump,
                       std::string_view serial) {
  if (dump.parts.empty()) return WriteOutcome::kFailed;
  const std::string& first_name = dump.parts.front().file_name;
  const std::optional<std::string> kind = DumpKind(dump.header);
  if (!kind) {
    KLIB_LOG(LOG_ERR, "Refused the kind of dump %s in %s: not made of a-z, 0-9, '_' and '-'", dump.header,
             first_name.c_str());
    return WriteOutcome::kRefusedKind;
  }
  int64_t dump_time = 0;
  if (!DumpTimeFromName(first_name, &dump_time)) {
    KLIB_LOG(LOG_ERR, "Failed to get time string in %s", first_name.c_str());
    return WriteOutcome::kNoDumpTime;
  }
  std::string when;
  // A formatting failure is only logged; the entry is still written, with an empty time.
  if (!FormatLocalTime(dump_time, &when))
    KLIB_LOG(LOG_ERR, "Failed to format time string: %s", first_name.c_str());

  std::string out = "\n\nSN: ";
  out.append(serial).append(", ").append(dump.header).append(" at ").append(when).push_back('\n');
  for (const DumpPart& part : dump.parts) out.append(part.text);

  const std::string path = std::string(out_dir_path) + *kind;
  const UniqueFd fd = OpenKindFile(out_dir_fd, *kind);
  if (!fd.valid()) {
    KLIB_LOG(LOG_ERR, "Failed to open file: %s", path.c_str());
    return WriteOutcome::kFailed;
  }
  // fsync makes the appended entry reach disk before kWritten is returned.
  if (!WriteAll(fd.get(), out) || fsync(fd.get()) != 0) {
    KLIB_LOG(LOG_ERR, "Failed to write file: %s", path.c_str());
    return WriteOutcome::kFailed;
  }
  return WriteOutcome::kWritten;
}

}  // namespace dyo::pstore
