// Small "name=value" record files of the chassis (a node's power record, the
// node agent's state): written whole by rename, so a reader never sees half
// of one.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace dyo::sim {

using Record = std::map<std::string, std::string>;

// False when the file cannot be written. Names hold no "=", values no
// newline (such entries are skipped).
bool WriteRecord(const std::string& path, const Record& record);
// Nothing when the file cannot be read. Lines without "=" are ignored;
// values are bounded (at most 4096 bytes per line).
std::optional<Record> ReadRecord(const std::string& path);
// record[name], or `fallback`.
std::string Field(const Record& record, const std::string& name, const std::string& fallback = "");

}  // namespace dyo::sim
