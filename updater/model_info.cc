/*
 * Answers machine questions by reading, through RootPath, key/value entries of the model
 * configuration and the first lines of small kernel and DMI files. A missing source gives false or
 * an empty string, except that MachineType then falls back to uname.
 */
#include "updater/model_info.h"

#include <sys/utsname.h>

#include <fstream>

#include "platform/paths.h"
#include "updater/kv.h"

namespace dyo::updater {
namespace {

std::string Trim(std::string s) {
  const char* blanks = " \t\r\n";
  const size_t b = s.find_first_not_of(blanks);
  // An all-blank or empty string returns empty here, since find_last_not_of would be npos too.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// The first line of a small system file, trimmed and bounded.
std::string FirstLine(const char* abs_path, size_t max_len) {
  std::ifstream in(RootPath(abs_path));
  std::string line;
  std::getline(in, line);
  // Truncates before trimming, so leading blanks count against the bound; product_name is cut to
  // 15 characters.
  if (line.size() > max_len) line.resize(max_len);
  return Trim(line);
}

}  // namespace

bool ModelFlag(const char* key) {
  const auto v = ReadKey(RootPath(kModelConfPath), key, 16);
  return v && *v == "yes";
}

bool SupportsEmmcBoot() { return ModelFlag("support_emmc_boot"); }
bool IsDualHead() { return ModelFlag("support_dual_head"); }
bool SupportsRaid() { return ModelFlag("supportraid"); }

std::string ModelUnique() { return ReadKey(RootPath(kModelConfPath), "unique", 128).value_or(""); }

std::string DmiProductName() { return FirstLine("/sys/class/dmi/id/product_name", 15); }

bool IsEfiBoard() { return DmiProductName() == kEfiBoardName; }

std::string KernelRelease() { return FirstLine("/proc/sys/kernel/osrelease", 64); }

std::string MachineType() {
  std::string arch = FirstLine("/proc/sys/kernel/arch", 32);
  if (!arch.empty()) return arch;
  struct utsname u {};
  return uname(&u) == 0 ? u.machine : "";
}

}  // namespace dyo::updater
