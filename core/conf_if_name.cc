// Interface names: the number in "eth%d", "ovs_eth%d", "bond%d", "ovs_bond%d".
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/conf_store.h"
#include "platform/log.h"

namespace {

// Each kind is tried with its plain prefix first, then its "ovs_" form.
constexpr const char* kEthPrefixes[] = {"eth", "ovs_eth"};
constexpr const char* kBondPrefixes[] = {"bond", "ovs_bond"};

// The text after `prefix` when `name` starts with it.
const char* AfterPrefix(const char* name, const char* const (&prefixes)[2]) {
  for (const char* prefix : prefixes) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) == 0) return name + n;
  }
  return nullptr;
}

// A decimal number at the start of `text` (sign allowed, rest ignored).
bool LeadingNumber(const char* text, int* out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // end == text rejects names with no digits, such as "eth" or "ethX". Text after the digits is
  // ignored, so "eth1:..." parses as 1.
  if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}

}  // namespace

extern "C" int DYOParseIFIndex(const char* name, int* index, int checkEth, int checkBond) {
  if (name == nullptr || index == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  if (!checkEth && !checkBond) {
    DYO_ERR("Nothing to check");
    return -1;
  }
  const char* rest = nullptr;
  // When both kinds are checked, the ethernet prefixes are tried first.
  if (checkEth) rest = AfterPrefix(name, kEthPrefixes);
  if (rest == nullptr && checkBond) rest = AfterPrefix(name, kBondPrefixes);
  if (rest == nullptr || !LeadingNumber(rest, index)) return -1;
  return 0;
}

extern "C" int DYOValidateIFPrefix(const char* name, int checkEth, int checkBond) {
  if (!checkEth && !checkBond) {
    DYO_ERR("Nothing to validate");
    return 0;
  }
  // A null name with something to check is reported as not matching.
  if (name == nullptr) return 0;
  if (checkEth && AfterPrefix(name, kEthPrefixes) != nullptr) return 1;
  return checkBond && AfterPrefix(name, kBondPrefixes) != nullptr ? 1 : 0;
}
