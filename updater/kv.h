// Reading single keys of the key/value files the updater consults (model
// configuration, VERSION files, GRUB_VER) into bounded strings.
#pragma once

#include <optional>
#include <string>

namespace dyo::updater {

// The value of `key` in the file at `path` (a real path), at most `max_len`
// characters; nullopt when the file or key is missing or the value is empty.
std::optional<std::string> ReadKey(const std::string& path, const char* key, size_t max_len);

// A decimal integer value; nullopt when missing or not a number.
std::optional<long long> ReadNumber(const std::string& path, const char* key);

// Parses the decimal integer `text` (optional sign); nullopt when not a number.
std::optional<long long> ParseNumber(const std::string& text);

}  // namespace dyo::updater
