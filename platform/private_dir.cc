/*
 * Makes a private directory with mkdtemp and removes it recursively when the object ends, unless
 * Release took the path first.
 */
#include "platform/private_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/log.h"

namespace dyo {

PrivateDir::PrivateDir(const std::string& real_template) {
  // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
  // template.
  std::vector<char> buf(real_template.begin(), real_template.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

PrivateDir::~PrivateDir() {
  if (!path_.empty()) Remove(path_);
}

std::string PrivateDir::Release() { return std::exchange(path_, std::string()); }

void PrivateDir::Remove(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) DYO_ERR("Failed to remove folder '%s'", path.c_str());
}

}  // namespace dyo
