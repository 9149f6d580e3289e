// The fans, power supplies and temperatures of both nodes' chains as the
// last fan synchronisation saw them, kept in the hardware information file
// for the user interface ("FAN_POWER_LOCAL", "FAN_POWER_REMOTE"), and the
// enclosures among them with a failed fan or power supply.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/kv_file.h"
#include "node/enc_list_judge.h"
#include "node/hw_info.h"
#include "node/hw_info_file.h"
#include "node/md_sections.h"
#include "platform/enclosure.h"
#include "platform/log.h"

namespace dyo::hw {
namespace {

// Section names in the hardware information file, one per node; writes and reads must use the same
// pair.
constexpr char kLocalSection[] = "FAN_POWER_LOCAL";
constexpr char kRemoteSection[] = "FAN_POWER_REMOTE";

// One enclosure as read back from a section; fans and power hold the parsed sensor values.
struct EncView {
  std::string id;
  int temperature = 0;
  std::vector<int> fans, power;
};

// Example: {1,0,2} with n = 3 gives "1,0,2", with no trailing separator.
std::string Join(const int32_t* v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i > 0 ? "," : "") + std::to_string(v[i]);
  return out;
}

// Each piece SplitText yields is read in base 10 and clamped to [-1, 1000]; text that is not a
// number gives 0. Example: "3,x,5000" gives 3, 0, 1000.
std::vector<int> Numbers(const std::string& text) {
  std::vector<int> out;
  for (const std::string& p : dyo::SplitText(text))
    out.push_back(static_cast<int>(std::clamp(strtol(p.c_str(), nullptr, 10), -1L, 1000L)));
  return out;
}

// Works on a copy so BoundEncList can bound the length without touching the caller's record. Every
// enclosure writes all DYO_ENC_MAX_FANS fan and DYO_ENC_MAX_POWER power values.
bool WriteView(const char* section, const DYO_ENC_LIST_INFO& given) {
  DYO_ENC_LIST_INFO r = given;
  BoundEncList(&r);
  std::vector<std::string> kv = {"EncCount", std::to_string(r.encListLength)};
  for (int i = 0; i < r.encListLength; ++i) {
    const DYO_ENC_INFO& e = r.enc[i];
    const std::string n = "Enc" + std::to_string(i);
    kv.insert(kv.end(),
              {n + "Id", e.encId, n + "Temperature", std::to_string(e.temperature), n + "Fan",
               Join(e.fanStatus, DYO_ENC_MAX_FANS), n + "Power", Join(e.powerStatus, DYO_ENC_MAX_POWER)});
  }
  // The pointers point into `kv`, which must not change until the section is written; the trailing
  // null ends the key/value list.
  std::vector<const char*> pairs;
  for (const std::string& s : kv) pairs.push_back(s.c_str());
  pairs.push_back(nullptr);
  return KLIBCFileAddSection(HwInfoFile().c_str(), section, pairs.data(), "\t%s=%s\n") >= 0;
}

// The stored view of one node; empty when it has none.
std::vector<EncView> ReadView(const char* section) {
  std::vector<EncView> out;
  const auto count = GetInt(section, "EncCount");
  // A missing "EncCount" means no stored view; a stored count is clamped to [0,
  // DYO_MAX_ENCLOSURES] before it drives the loop.
  if (!count) return out;
  const int n = std::clamp(*count, 0, DYO_MAX_ENCLOSURES);
  for (int i = 0; i < n; ++i) {
    const std::string k = "Enc" + std::to_string(i);
    EncView v;
    const auto id = GetValue(section, k + "Id");
    const auto temperature = GetInt(section, (k + "Temperature").c_str());
    const auto fans = GetValue(section, k + "Fan");
    const auto power = GetValue(section, k + "Power");
    // An enclosure missing any of its four keys is skipped, so the result can be shorter than the
    // count and its positions can shift.
    if (!id || !temperature || !fans || !power) continue;
    v.id = id->substr(0, DYO_ENC_ID_SIZE - 1);
    v.temperature = *temperature;
    v.fans = Numbers(*fans);
    v.power = Numbers(*power);
    out.push_back(std::move(v));
  }
  return out;
}

// A sensor neither absent nor normal has failed (an unknown value too).
bool AnyFailed(const std::vector<int>& values) {
  // An empty list has no failed sensor, so an enclosure with no values counts as healthy.
  return std::any_of(values.begin(), values.end(),
                     [](int s) { return s != enclosure::kSensorAbsent && s != enclosure::kSensorNormal; });
}

}  // namespace

// The highest temperature this node's stored view shows, or -1.
int StoredLocalTemperature() {
  // Starting from -1 makes an empty or unreadable view return -1; stored temperatures below -1 are
  // never reported.
  int t = -1;
  for (const EncView& v : ReadView(kLocalSection)) t = std::max(t, v.temperature);
  return t;
}

}  // namespace dyo::hw

// Both views are written under one lock, the local one first. A failed local write skips the
// remote one. A lock failure returns -1 after logging only the lock message.
extern "C" int DYOHWWriteFanPowerStatus(const DYO_ENC_LIST_INFO* local, const DYO_ENC_LIST_INFO* remote) {
  bool ok = true;
  if (!dyo::hw::UnderInventoryLock("Failed to get hw lock", [&] {
        if (local != nullptr) ok = dyo::hw::WriteView(dyo::hw::kLocalSection, *local);
        if (ok && remote != nullptr) ok = dyo::hw::WriteView(dyo::hw::kRemoteSection, *remote);
      }))
    return -1;
  if (!ok) DYO_ERR("Failed to write enc fan status to hwinfo");
  return ok ? 0 : -1;
}

extern "C" int DYOHWGetFailedEncHardware(char* buf, int size) {
  if (buf == nullptr || size < 1) {
    DYO_ERR("bad parameter");
    return -1;
  }
  // Both views are read under the lock, and the judging runs after it is released. Local
  // enclosures come first, so the output lists them in the order first seen.
  std::vector<dyo::hw::EncView> all;
  if (!dyo::hw::UnderInventoryLock("Failed to get hw lock", [&] {
        all = dyo::hw::ReadView(dyo::hw::kLocalSection);
        const std::vector<dyo::hw::EncView> remote = dyo::hw::ReadView(dyo::hw::kRemoteSection);
        all.insert(all.end(), remote.begin(), remote.end());
      }))
    return -1;
  std::vector<std::string> failed;
  for (const auto& v : all) {
    if (!dyo::hw::AnyFailed(v.fans) && !dyo::hw::AnyFailed(v.power)) continue;
    // An id that fails in both nodes' views, or appears twice, is listed once.
    if (std::find(failed.begin(), failed.end(), v.id) == failed.end()) failed.push_back(v.id);
  }
  std::string text;
  for (const std::string& id : failed) text += (text.empty() ? "" : ",") + id;
  // The text and its terminating NUL must fit: "E1,E2" needs size 6 or more. With no failures, an
  // empty string is written and 0 returned.
  if (text.size() >= static_cast<size_t>(size)) {
    DYO_ERR("Failed enclosure list too long: %zu", text.size());
    return -1;
  }
  std::memcpy(buf, text.c_str(), text.size() + 1);
  return 0;
}
