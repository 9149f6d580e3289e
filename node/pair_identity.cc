// The identity records of the key hand-over: made from this board's serials
// and ports, read back with every field bounded, and the pair's ha.conf keys
// copied between the file and the record.
#include "node/pair_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_lock.h"
#include "core/kv_file.h"
#include "core/serial_number.h"
#include "node/md_uuid.h"
#include "node/pair_text.h"
#include "node/role_steps.h"
#include "platform/log.h"

namespace dyo::pairing {
namespace {

// One ha.conf key and where its fixed text field lies inside DYO_PAIR_CONF; size counts the
// terminating NUL, so a value holds at most size-1 characters.
struct Field {
  const char* key;
  size_t offset, size;
};

// The only keys that SetPairConfKey, ReadPairConf and WritePairConf know: a key missing here is
// never read, set or written, and file keys outside it stay as they are on a write.
constexpr Field kConfFields[] = {
    {"sn_ha", offsetof(DYO_PAIR_CONF, snHa), DYO_CONF_SN_SIZE},
    {"sn0", offsetof(DYO_PAIR_CONF, sn0), DYO_CONF_SN_SIZE},
    {"sn1", offsetof(DYO_PAIR_CONF, sn1), DYO_CONF_SN_SIZE},
    {"sn_ha_custom", offsetof(DYO_PAIR_CONF, snHaCustom), DYO_CONF_SN_SIZE},
    {"sn0_custom", offsetof(DYO_PAIR_CONF, sn0Custom), DYO_CONF_SN_SIZE},
    {"sn1_custom", offsetof(DYO_PAIR_CONF, sn1Custom), DYO_CONF_SN_SIZE},
    {"monitor_if", offsetof(DYO_PAIR_CONF, monitorIf), DYO_CONF_MONITOR_IF_SIZE},
    {"monitor_service", offsetof(DYO_PAIR_CONF, monitorService), DYO_CONF_MONITOR_SERVICE_SIZE},
    {"mac_all_ha", offsetof(DYO_PAIR_CONF, macAllHa), DYO_CONF_MAC_ALL_SIZE},
    {"mac_all0", offsetof(DYO_PAIR_CONF, macAll0), DYO_CONF_MAC_ALL_SIZE},
    {"mac_all1", offsetof(DYO_PAIR_CONF, macAll1), DYO_CONF_MAC_ALL_SIZE},
};

// The text of a fixed field (bounded, printable) that can be written quoted
// into a key/value file: no quote or backslash.
std::optional<std::string> ConfText(const char* field, size_t size) {
  auto text = FieldText(field, size);
  // A quote or backslash would end or escape the quoted value in the file, so such text is
  // refused; a nullopt from FieldText passes through unchanged.
  if (text && text->find_first_of("\"\\") != std::string::npos) return std::nullopt;
  return text;
}

}  // namespace

std::optional<DYO_PAIR_JOINER> OwnIdentity() {
  // Zero-filled so every unused byte, reserved included, stays zero as the record layout requires.
  DYO_PAIR_JOINER joiner{};
  // An empty serial counts as a failure, the same as a failed read.
  if (DYOGetOriginalSerialNumber(joiner.sn, sizeof joiner.sn) != 0 || joiner.sn[0] == '\0') {
    DYO_ERR("Failed to get local sn");
    return std::nullopt;
  }
  // A board without a custom serial is still valid: the field is just left empty.
  if (DYOGetCustomSerialNumber(joiner.snCustom, sizeof joiner.snCustom) != 0) joiner.snCustom[0] = '\0';
  if (DYOGetAllMacStr(joiner.macAll, sizeof joiner.macAll) != 0) {
    DYO_ERR("Failed to get mac address");
    return std::nullopt;
  }
  // The last byte of each field is forced to NUL, so the record stays terminated even when a
  // getter filled the whole buffer.
  joiner.sn[sizeof joiner.sn - 1] = '\0';
  joiner.snCustom[sizeof joiner.snCustom - 1] = '\0';
  joiner.macAll[sizeof joiner.macAll - 1] = '\0';
  return joiner;
}

std::optional<JoinerFields> ReadJoiner(const DYO_PAIR_JOINER& joiner) {
  auto sn = ConfText(joiner.sn, sizeof joiner.sn);
  auto custom = ConfText(joiner.snCustom, sizeof joiner.snCustom);
  auto macs = ConfText(joiner.macAll, sizeof joiner.macAll);
  // All three fields must pass the text check, but only the serial may not be empty; Joiner("",
  // "CB", ...) gives nullopt.
  if (!sn || sn->empty() || !custom || !macs) return std::nullopt;
  return JoinerFields{*sn, *custom, *macs};
}

// Searches the table by key name. The value needs room for its NUL: with a 36-byte serial field,
// 35 characters fit and 36 return false, leaving the field unchanged.
bool SetPairConfKey(DYO_PAIR_CONF* conf, const char* key, const std::string& value) {
  auto* bytes = reinterpret_cast<char*>(conf);
  for (const Field& f : kConfFields) {
    if (std::strcmp(f.key, key) != 0) continue;
    if (value.size() >= f.size) return false;
    // The whole field is zeroed first, so a shorter value leaves no tail of the previous one.
    std::memset(bytes + f.offset, 0, f.size);
    std::memcpy(bytes + f.offset, value.data(), value.size());
    return true;
  }
  return false;
}

bool TakeOtherSlot(DYO_PAIR_CONF* conf, const std::string& keep_serial, const JoinerFields& board) {
  const auto sn0 = ConfText(conf->sn0, sizeof conf->sn0), sn1 = ConfText(conf->sn1, sizeof conf->sn1);
  // The board goes opposite the staying one: keep_serial in sn0 gives slot "1", in sn1 gives "0";
  // if both hold it, slot "1" is used. A slot whose text fails ConfText never matches.
  const char* slot = sn0 && *sn0 == keep_serial ? "1" : sn1 && *sn1 == keep_serial ? "0" : nullptr;
  // An empty keep_serial is refused even when an empty slot would match it.
  if (slot == nullptr || keep_serial.empty()) return false;
  const std::string s(slot);
  // The sets stop at the first one that fails; fields set before it stay set in conf.
  return SetPairConfKey(conf, ("sn" + s).c_str(), board.sn) &&
         SetPairConfKey(conf, ("sn" + s + "_custom").c_str(), board.sn_custom) &&
         SetPairConfKey(conf, ("mac_all" + s).c_str(), board.mac_all);
}

bool ReadPairConf(const std::string& conf_path, DYO_PAIR_CONF* conf) {
  *conf = {};
  // Only a missing file makes this fail; the record was already cleared, so every field reads as
  // empty.
  if (KLIBCFileExist(conf_path.c_str()) != 1) return false;
  auto* bytes = reinterpret_cast<char*>(conf);
  for (const Field& f : kConfFields) {
    // A key the lookup cannot find leaves its field empty; the next line terminates a value that
    // filled the whole field.
    if (KLIBCFileGetKeyValue(conf_path.c_str(), f.key, bytes + f.offset, static_cast<int>(f.size), 0) < 0)
      bytes[f.offset] = '\0';
    bytes[f.offset + f.size - 1] = '\0';
  }
  return true;
}

bool WritePairConf(const std::string& conf_path, const DYO_PAIR_CONF& conf) {
  const auto* bytes = reinterpret_cast<const char*>(&conf);
  std::vector<std::pair<const char*, std::string>> values;
  // Every field is checked before the file or the lock is touched, so a bad record changes nothing
  // on disk.
  for (const Field& f : kConfFields) {
    auto text = ConfText(bytes + f.offset, f.size);
    if (!text) {
      DYO_ERR("The pair configuration's \"%s\" is malformed, refused", f.key);
      return false;
    }
    // Empty fields are not written, so the file keeps whatever value it had for those keys.
    if (!text->empty()) values.emplace_back(f.key, std::move(*text));
  }
  // The pair needs its shared serial and both board serials; checked after the text check, so its
  // log names this reason only for well-formed records.
  if (conf.sn0[0] == '\0' || conf.sn1[0] == '\0' || conf.snHa[0] == '\0') {
    DYO_ERR("The pair configuration names no pair, refused");
    return false;
  }
  FILE* lock = nullptr;
  if (DYOFileLock(0, 10, &lock) != 0) {
    DYO_ERR("Failed to get file lock for ha.sconf");
    return false;
  }
  // The keys go into a copy that replaces the file at once: a reader never
  // sees half a pair.
  namespace fs = std::filesystem;
  // The copy sits beside the file, so the rename below replaces it within one directory.
  const std::string temp = conf_path + ".pair";
  std::error_code ec;
  fs::create_directories(fs::path(conf_path).parent_path(), ec);
  // A leftover copy from an earlier attempt is removed, so the new copy starts from the current
  // file.
  fs::remove(temp, ec);
  if (fs::exists(conf_path, ec)) fs::copy_file(conf_path, temp, ec);
  // ok reflects the error code of the last filesystem call, the existence check or the copy.
  bool ok = !ec;
  for (const auto& [key, value] : values)
    ok = ok && KLIBCFileSetKeyValue(temp.c_str(), key, value.c_str(), role::kValueFormat) == 1;
  // The mode is set on the copy before it replaces the file, so the file never appears with
  // another mode.
  ok = ok && chmod(temp.c_str(), 0644) == 0 && rename(temp.c_str(), conf_path.c_str()) == 0;
  if (!ok) {
    DYO_ERR("Failed to write the pair configuration to %s", conf_path.c_str());
    // On failure the copy is removed and the original file stays as it was.
    fs::remove(temp, ec);
  }
  // Reached on success and failure alike, so the lock taken above is always released.
  DYOFileUnlock(&lock);
  return ok;
}

}  // namespace dyo::pairing
