/* The board's platform information file "/etc/kivoinfo.conf" (settings such
 * as "buzzeroffcfg" and "enableRCPower"), written through the key/value
 * writer. C ABI. */
#ifndef DYO_CORE_KIVO_INFO_H
#define DYO_CORE_KIVO_INFO_H

#ifdef __cplusplus
extern "C" {
#endif

/* Where the file lives (below DYO_ROOT). */
#define KIVO_INFO_CONF_PATH "/etc/kivoinfo.conf"

/* Sets `key` to `value` in the file (created when missing), written as
 * key="value". 0, or -1 for a missing key or value, a value holding a quote
 * or a line break, or a failed write. */
int KLIBCINFOSetKeyValue(const char* key, const char* value);

#ifdef __cplusplus
}

#include <optional>
#include <string>

namespace dyo::info {

// The key of the buzzer setting (when the buzzer stays silent).
inline constexpr char kBuzzerSettingKey[] = "buzzeroffcfg";

// The buzzer setting as the file holds it, read into 32 bytes with its NUL;
// nothing when the file or the key cannot be read.
std::optional<std::string> BuzzerSetting();

}  // namespace dyo::info
#endif

#endif
