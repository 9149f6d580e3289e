// The hardware facts of the healthy-status evaluation: values of the hardware
// information file's host sections and the data volumes' state.
#include "core/hw_queries.h"

#include <cstdlib>

#include "core/dyo_types.h"
#include "core/hw_info_read.h"
#include "core/kv_file.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/volumes.h"

namespace dyo::hw {

// Values of the file are short numbers and chain lists.
constexpr int kValueSize = 2048;

std::string HwInfoFile() { return RootPath(kHwInfoPath); }

std::optional<std::string> GetValue(const char* section, const std::string& key) {
  // A value that does not fit these 2048 bytes with its NUL makes the section read fail, so
  // GetValue returns nothing rather than a cut value.
  char buf[kValueSize] = {};
  if (KLIBCFileGetSectionValue(HwInfoFile().c_str(), section, key.c_str(), buf, sizeof buf) < 0)
    return std::nullopt;
  buf[sizeof buf - 1] = '\0';
  return std::string(buf);
}

std::optional<int> GetInt(const char* section, const char* key) {
  const auto v = GetValue(section, key);
  if (!v) return std::nullopt;
  char* end = nullptr;
  // strtol must consume at least one digit, so "x" yields nothing. Text after the digits is
  // ignored, so "12abc" yields 12. Values beyond plus or minus 2147483647 are refused before the
  // cast to int.
  const long n = strtol(v->c_str(), &end, 10);
  if (end == v->c_str() || n < -2147483647L || n > 2147483647L) return std::nullopt;
  return static_cast<int>(n);
}

}  // namespace dyo::hw

namespace {

// Only these two node types have a host section; DYO_NODE_HA and any other number are refused.
bool IsNodeType(int node_type) { return node_type == DYO_NODE_LOCAL || node_type == DYO_NODE_REMOTE; }

}  // namespace

extern "C" int DYOHWGetEncListStatus(int nodeType) {
  if (!IsNodeType(nodeType)) {
    DYO_ERR("Bad node type %d", nodeType);
    return 0;
  }
  const auto status = dyo::hw::GetInt(dyo::hw::HostSection(nodeType), "EncListStatus");
  // Zero and negative values read as 0, the same as an unreadable one.
  return status && *status > 0 ? *status : 0;
}

extern "C" int DYOHWGetMemory(int nodeType) {
  if (!IsNodeType(nodeType)) {
    DYO_ERR("Bad node type %d", nodeType);
    return -1;
  }
  const auto memory = dyo::hw::GetInt(dyo::hw::HostSection(nodeType), "Memory");
  if (!memory) return -1;
  // A negative value reads as -1, like a failure, while 0 stays 0.
  return *memory < 0 ? -1 : *memory;
}

extern "C" int DYOHWGetVolumnStatus(unsigned int* bits) {
  if (bits == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  const auto volumes = dyo::volumes::List();
  if (!volumes) {
    DYO_ERR("Failed to get the data volumes");
    return -1;
  }
  *bits = dyo::volumes::JoinStates(*volumes);
  return 0;
}
