// The files the administration interface polls during an update: the progress
// record "/tmp/update.progress", the message file "/tmp/update.message", and
// the update log "/var/log/kivoupdate.log".
#pragma once

#include <string>

namespace dyo::updater {

inline constexpr char kProgressPath[] = "/tmp/update.progress";
inline constexpr char kMessagePath[] = "/tmp/update.message";
inline constexpr char kUpdateLogPath[] = "/var/log/kivoupdate.log";
// Values of the key/value files are written quoted.
inline constexpr char kQuotedFormat[] = "%s=\"%s\"\n";

// Writes "<stage>:<value>:      " at the start of the progress file (value
// clamped to at most 100) under an exclusive lock. 0 on success, -3 when the
// write fails, -2 when the lock cannot be taken (the record is dropped).
int WriteProgress(char stage, int value);

// Sets `key` in the message file (`extramsg` carries the refusal sentence).
bool WriteMessage(const char* key, const std::string& value);

// Appends "<local time>\t<message>" to the update log.
void AppendUpdateLog(const std::string& message);

}  // namespace dyo::updater
