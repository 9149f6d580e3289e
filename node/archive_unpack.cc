/*
 * Lists a gzip tar with "tar -tv" in escape quoting and parses each line, refusing the whole
 * archive as soon as one member is not a regular file with a plain name and bounded size, or is
 * repeated or one too many. Extraction passes the accepted names to tar after "--", then counts
 * the entries of the target directory and lstat-checks each name. A caller lists first and
 * extracts the names it got, so the archive is judged twice: by its listing and by what landed on
 * disk.
 */
#include "node/archive_unpack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/exec.h"
#include "platform/log.h"

namespace dyo::archive {
namespace {

namespace fs = std::filesystem;

constexpr char kTar[] = "/bin/tar";
// Bytes of listing per member kept at most (a line of "tar -tv").
constexpr size_t kListingLineLimit = 512;

// A regular file, not a link, with one name only, owned by us.
bool PlainFile(const std::string& path) {
  struct stat st {};
  // st_nlink == 1 refuses a file that shares its inode with another name; the uid check refuses
  // files that kept another owner.
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid();
}

// One line of "tar -tv" output: type and permissions, owner, size, date,
// time, name. The name is the rest of the line (with the escape quoting
// style, control characters are escaped, so a member cannot forge a line).
std::optional<Member> ParseLine(const std::string& line, uint64_t max_member) {
  std::istringstream fields(line);
  std::string mode, owner, size, date, time;
  if (!(fields >> mode >> owner >> size >> date >> time)) {
    DYO_ERR("Unreadable archive listing line, refused");
    return std::nullopt;
  }
  Member m;
  // The name is all that follows the time field, so names with spaces survive whole.
  std::getline(fields >> std::ws, m.name);
  if (mode.empty() || mode[0] != '-') {
    DYO_ERR("Archive member '%s' is not a regular file, refused", m.name.c_str());
    return std::nullopt;
  }
  // With escape quoting a backslash only appears in escaped names, which would not match the real
  // name on disk.
  if (!IsPlainName(m.name) || m.name.find('\\') != std::string::npos) {
    DYO_ERR("Archive member '%s' has no plain file name, refused", m.name.c_str());
    return std::nullopt;
  }
  char* end = nullptr;
  const unsigned long long n = std::strtoull(size.c_str(), &end, 10);
  // strtoull would wrap a leading '-' to a huge value, hence the explicit check; "12k" fails on
  // *end.
  if (end == size.c_str() || *end != '\0' || size[0] == '-' || n > max_member) {
    DYO_ERR("Archive member '%s' has a bad size '%s', refused", m.name.c_str(), size.c_str());
    return std::nullopt;
  }
  m.size = n;
  return m;
}

}  // namespace

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::optional<std::vector<Member>> ListPlainMembers(const std::string& archive, uint64_t max_member,
                                                    size_t max_members) {
  ExecOptions capture;
  capture.capture_output = true;
  capture.capture_stderr = false;
  // Bounds the listing: for 2 members, 3 * 512 = 1536 bytes; a listing cut at the limit is refused
  // rather than read in part.
  capture.output_limit = (max_members + 1) * kListingLineLimit;
  ExecResult listed;
  if (Exec({kTar, "--quoting-style=escape", "-tvzf", archive}, &listed, capture) != 0 || listed.output_cut) {
    DYO_ERR("Failed to list archive %s", archive.c_str());
    return std::nullopt;
  }
  std::vector<Member> members;
  std::set<std::string> seen;
  std::istringstream in(listed.output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto m = ParseLine(line, max_member);
    if (!m) return std::nullopt;
    // The check runs before push_back, so the (max_members + 1)th member is refused; for 2, a
    // third line fails.
    if (!seen.insert(m->name).second || members.size() == max_members) {
      DYO_ERR("Archive member '%s' repeated or one too many, refused", m->name.c_str());
      return std::nullopt;
    }
    members.push_back(std::move(*m));
  }
  return members;
}

bool ExtractPlainMembers(const std::string& archive, const std::string& dir,
                         const std::vector<std::string>& names) {
  std::vector<std::string> argv = {
      kTar, "-xzf", archive, "-C", dir, "--no-same-owner", "--no-same-permissions", "--"};
  argv.insert(argv.end(), names.begin(), names.end());
  if (Exec(argv) != 0) {
    DYO_ERR("Failed to extract %s", archive.c_str());
    return false;
  }
  size_t entries = 0;
  std::error_code ec;
  // Counts every entry, not only the expected names, so an extra file makes entries differ from
  // names.size().
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++entries;
  const bool all_plain =
      std::all_of(names.begin(), names.end(), [&](const std::string& n) { return PlainFile(dir + "/" + n); });
  if (ec || entries != names.size() || !all_plain) {
    DYO_ERR("The unpacked files of %s are not the expected regular files, refused", archive.c_str());
    return false;
  }
  return true;
}

}  // namespace dyo::archive
