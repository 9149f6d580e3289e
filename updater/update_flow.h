// The main update: analysis, flash update, migration backup, staging of the
// root archive and the closing steps, with the end of a failed update.
#pragma once

#include <string>

#include "updater/options.h"

namespace dyo::updater {

// The update directory for the program path `argv0`: its directory, or
// "<volume>/upd@te" when the path has no "/".
std::string UpdateDirFor(const std::string& argv0, const std::string& volume);

// Copies the patch's images into "/tmpRoot/.kivo/patch" for a system
// migration, with their checksum file. True on success.
bool MigrationBackup(const std::string& update_dir, FileOps& ops);

// Runs the main update for `argv0`; the exit code.
int RunMainUpdate(const std::string& argv0, Options opt, Services& services);

}  // namespace dyo::updater
