/*
 * Stores small name=value maps as text files, one entry per line. WriteRecord writes a temporary
 * file beside the target and renames it over the path, so ReadRecord sees either the old file or
 * the new one. Field gives a default for a missing name.
 */
#include "sim/record_file.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace dyo::sim {

bool WriteRecord(const std::string& path, const Record& record) {
  // The pid suffix keeps two processes writing the same path from sharing one temporary file.
  const std::string temp = path + ".new." + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    for (const auto& [name, value] : record) {
      if (name.empty() || name.find_first_of("=\n") != std::string::npos ||
          value.find('\n') != std::string::npos)
        continue;
      out << name << '=' << value << '\n';
    }
    // Flushing before the check makes a failed write show before the rename; on failure the old
    // file stays as it was.
    out.flush();
    if (!out) {
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

std::optional<Record> ReadRecord(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  Record record;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 4096) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    // When a name appears on more than one line, the last line wins.
    record[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return record;
}

std::string Field(const Record& record, const std::string& name, const std::string& fallback) {
  const auto it = record.find(name);
  return it == record.end() ? fallback : it->second;
}

}  // namespace dyo::sim
