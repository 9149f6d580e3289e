// The updater's command line and the dispatch between its side jobs and the
// main update.
#pragma once

#include <string>

#include "updater/file_ops.h"
#include "updater/manager_notice.h"

namespace dyo::updater {

struct Options {
  std::string volume = "/volume1";  // staging volume, a path of the system
  std::string lang = "enu";
  std::string d_volume, recover_dir, factory_dir, bios_dir, hook;
  bool help = false, group = false, decompress = false, final_s = false, precheck = false;
  bool small = false, migration_backup = false;
  bool network_install = false;
  bool emmc = false;
};

// Whether `lang` may go into a path: 1 to 7 letters or "_".
bool ValidLanguage(const std::string& lang);

// Parses argv with "hgxspv:ir:d:a:f:b:k:l:". False (after logging) on a bad
// option or value.
bool ParseOptions(int argc, char** argv, Options* out);

// Whatever the machine lets the run touch; tests replace parts of it.
struct Services {
  FileOps* ops = &DefaultFileOps();
  ManagerNotice* notice = &DefaultManagerNotice();
};

// The whole program: start-up, options, dispatch. Returns the exit code.
int RunUpdater(int argc, char** argv, Services& services);

}  // namespace dyo::updater
