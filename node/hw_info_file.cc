/*
 * Reads and writes the hardware information file's "COMMON" keys and each node's host section. A
 * host record is stored as named integer keys plus, per enclosure, an "Enc<i>Id" text and an
 * "Enc<i>" comma-separated number list. EncNumbers writes that list and ParseEncNumbers reads it
 * back, in the same fixed field order. ReadHostValue separates "no record" (0) from a broken one
 * (-1). WriteHostValue also raises "IsDiskUpdated" on the active node. SetCorrectEncList keeps the
 * correct chain in "COMMON".
 */
#include "node/hw_info_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/dyo_types.h"
#include "core/kv_file.h"
#include "core/status_queries.h"
#include "node/enc_list_judge.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace dyo::hw {
namespace {

constexpr char kLineFormat[] = "\t%s=%s\n";
// Per enclosure, beside the chain list: its identity and its numbers
// (temperature, slotCount, encNumber, linkStatus x2, powerStatus x2,
// fanStatus x8, slotFlags x15), and whether the record was the correct one.
constexpr int kEncNumbers = 3 + 2 + DYO_ENC_MAX_POWER + DYO_ENC_MAX_FANS + DYO_ENC_MAX_SLOTS;

// Widened to long long so uint32_t slot flags above INT32_MAX print unsigned. The order here must
// match ParseEncNumbers exactly.
std::string EncNumbers(const DYO_ENC_INFO& e) {
  std::vector<long long> v = {e.temperature, e.slotCount, e.encNumber, e.linkStatus[0], e.linkStatus[1]};
  for (int x : e.powerStatus) v.push_back(x);
  for (int x : e.fanStatus) v.push_back(x);
  for (uint32_t x : e.slotFlags) v.push_back(x);
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(v[i]);
  }
  return out;
}

// Reads at most kEncNumbers values and ignores any text after them. A value that is not a number,
// or too few values, returns false with `e` untouched. Each value is narrowed to its field's type.
bool ParseEncNumbers(const std::string& text, DYO_ENC_INFO* e) {
  std::vector<long long> v;
  const char* p = text.c_str();
  while (*p != '\0' && v.size() < kEncNumbers) {
    char* end = nullptr;
    v.push_back(strtoll(p, &end, 10));
    if (end == p) return false;
    p = *end == ',' ? end + 1 : end;
  }
  if (v.size() != kEncNumbers) return false;
  size_t i = 0;
  e->temperature = static_cast<int32_t>(v[i++]);
  e->slotCount = static_cast<int32_t>(v[i++]);
  e->encNumber = static_cast<int32_t>(v[i++]);
  for (int32_t& x : e->linkStatus) x = static_cast<int32_t>(v[i++]);
  for (int32_t& x : e->powerStatus) x = static_cast<int32_t>(v[i++]);
  for (int32_t& x : e->fanStatus) x = static_cast<int32_t>(v[i++]);
  for (uint32_t& x : e->slotFlags) x = static_cast<uint32_t>(v[i++]);
  return true;
}

}  // namespace

std::optional<std::string> GetCommon(const char* key) { return GetValue(kCommon, key); }

bool SetCommon(const char* key, const std::string& value) {
  return KLIBCFileSetSectionValue(HwInfoFile().c_str(), kCommon, key, value.c_str()) >= 0;
}

int ReadHostValue(int node_type, DYO_ENC_LIST_INFO* out) {
  const char* s = HostSection(node_type);
  *out = DYO_ENC_LIST_INFO{};
  const auto memory = GetInt(s, "Memory");
  if (!memory) {
    const int err = KLIBCErrGet();
    // A missing section or an unopenable file means the node has stored nothing (0); any other
    // read error is -1.
    return err == KLIBC_ERR_SECTION_NOT_FOUND || err == KLIBC_ERR_OPEN ? 0 : -1;
  }
  struct Field {
    const char* key;
    int32_t* dst;
  } fields[] = {{"VisibleDisk", &out->visibleDisk},     {"UsedDisk", &out->usedDisk},
                {"HostType", &out->hostType},           {"EncListStatus", &out->encListStatus},
                {"EncListLength", &out->encListLength}, {"EncListStatusLastCorretPos", &out->lastCorrectPos},
                {"Validated", &out->validated}};
  if (*memory < 1) return 0;  // a record without data is no record
  out->memoryMB = *memory;
  for (const Field& f : fields) {
    const auto v = GetInt(s, f.key);
    // Any missing field is an error, and `out` is left partly filled.
    if (!v) return -1;
    *f.dst = *v;
  }
  // Bounded before encListLength drives the loop over enc[], and again after the parsed numbers
  // are in.
  BoundEncList(out);
  for (int i = 0; i < out->encListLength; ++i) {
    const auto id = GetValue(s, "Enc" + std::to_string(i) + "Id");
    const auto nums = GetValue(s, "Enc" + std::to_string(i));
    if (!id || !nums || !ParseEncNumbers(*nums, &out->enc[i])) return -1;
    snprintf(out->enc[i].encId, sizeof out->enc[i].encId, "%s", id->c_str());
  }
  BoundEncList(out);
  return 1;
}

bool WriteHostValue(int node_type, const DYO_ENC_LIST_INFO& r) {
  // These key names must match the ones ReadHostValue reads. "EncList" is written for other
  // readers and is not read back here.
  std::vector<std::string> kv = {"VisibleDisk",
                                 std::to_string(r.visibleDisk),
                                 "UsedDisk",
                                 std::to_string(r.usedDisk),
                                 "HostType",
                                 std::to_string(r.hostType),
                                 "EncListStatus",
                                 std::to_string(r.encListStatus),
                                 "EncListLength",
                                 std::to_string(r.encListLength),
                                 "EncListStatusLastCorretPos",
                                 std::to_string(r.lastCorrectPos),
                                 "Memory",
                                 std::to_string(r.memoryMB),
                                 "EncList",
                                 EncListString(r),
                                 "Validated",
                                 std::to_string(r.validated)};
  // A negative length writes no enclosures; a length above DYO_MAX_ENCLOSURES writes only the
  // first DYO_MAX_ENCLOSURES.
  const int n = std::clamp(r.encListLength, 0, DYO_MAX_ENCLOSURES);
  for (int i = 0; i < n; ++i) {
    kv.push_back("Enc" + std::to_string(i) + "Id");
    kv.push_back(std::string(r.enc[i].encId, strnlen(r.enc[i].encId, DYO_ENC_ID_SIZE - 1)));
    kv.push_back("Enc" + std::to_string(i));
    kv.push_back(EncNumbers(r.enc[i]));
  }
  std::vector<const char*> pairs;
  for (const std::string& s : kv) pairs.push_back(s.c_str());
  pairs.push_back(nullptr);
  if (KLIBCFileAddSection(HwInfoFile().c_str(), HostSection(node_type), pairs.data(), kLineFormat) < 0)
    return false;
  // The host section is already written when this flag fails, yet the call still returns false.
  if (DYOGetLocalRole() == DYO_ROLE_ACTIVE && !SetCommon("IsDiskUpdated", "1")) return false;
  return true;
}

bool SetCorrectEncList(DYO_ENC_LIST_INFO* r) {
  // The correct length is the full clamped chain length: a record of 3 enclosures with
  // lastCorrectPos 1 becomes 3.
  r->lastCorrectPos = std::clamp(r->encListLength, 0, DYO_MAX_ENCLOSURES);
  if (!SetCommon("ValidEncList", EncListString(*r))) {
    DYO_ERR("Failed to set validataion enc list");
    return false;
  }
  // The same key DYOHWInitialHWInfo seeds. If a later key fails, the earlier keys stay written and
  // validated stays unset.
  if (!SetCommon("EnclousreLength", std::to_string(r->lastCorrectPos))) {
    DYO_ERR("Failed to set length enc list");
    return false;
  }
  if (!SetCommon("EnclosureCorrectHost", std::to_string(r->hostType))) {
    DYO_ERR("Failed to set host type");
    return false;
  }
  r->validated = 1;
  return true;
}

}  // namespace dyo::hw
