// The platform information file's writer, and its buzzer setting.
#include "core/kivo_info.h"

#include <cstring>
#include <string>

#include "core/kv_error.h"
#include "core/kv_file.h"
#include "platform/paths.h"

extern "C" int KLIBCINFOSetKeyValue(const char* key, const char* value) {
  // The value is written between quotes: a quote inside would end it early
  // for every reader.
  if (key == nullptr || value == nullptr || std::strchr(value, '"') != nullptr) {
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return -1;
  }
  const std::string path = dyo::RootPath(KIVO_INFO_CONF_PATH);
  return KLIBCFileSetKeyValue(path.c_str(), key, value, "%s=\"%s\"\n") == 1 ? 0 : -1;
}

std::optional<std::string> dyo::info::BuzzerSetting() {
  char value[32] = {};
  const std::string path = dyo::RootPath(KIVO_INFO_CONF_PATH);
  if (KLIBCFileGetKeyValue(path.c_str(), kBuzzerSettingKey, value, sizeof value, 0) < 1) return std::nullopt;
  value[sizeof value - 1] = '\0';
  return std::string(value);
}
