// The checksum file of a set of boot images ("checksum.kivo"): a header line
// "#<blanks>Kivocksum<blanks><count>", then one "name check-value length" line
// per image. Read by the updater's verifier and the boot-time check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dyo::bootpart {

inline constexpr char kChecksumFileName[] = "checksum.kivo";

struct ChecksumEntry {
  std::string name;
  uint32_t crc = 0;
  uint64_t size = 0;
};

struct ChecksumFile {
  std::string header;  // the header line, without its newline
  std::vector<ChecksumEntry> entries;
};

// True when `line` is a well-formed header line.
bool IsChecksumHeader(std::string_view line);

// Reads and parses the checksum file at `path` (a real path). Fails when the
// file is missing, its header is missing or malformed, or a line is malformed.
bool ReadChecksumFile(const std::string& path, ChecksumFile* out);

// "name check-value length\n", the line format the writer and verifier share.
std::string ChecksumLine(std::string_view name, uint32_t crc, uint64_t size);

// The checksum line (with its newline) of image `name` in the file at `path`:
// the first line whose first field is exactly `name`.
std::optional<std::string> FindChecksumLine(const std::string& path, std::string_view name);

// The header line (with its newline) of the checksum file at `path`.
std::optional<std::string> ReadChecksumHeader(const std::string& path);

// Verifies the images in directory `dir` (a real path) against the checksum
// file at `checksum_path`: every listed image must exist and match its check
// value and length. An image name that is not a plain file name fails.
bool VerifyImages(const std::string& dir, const std::string& checksum_path);

}  // namespace dyo::bootpart
