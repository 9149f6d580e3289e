// The BIOS update: flashes the board firmware with the vendor's flasher tool
// from the patch (or the "-b" directory), bracketed on a dual-controller node
// by the notices to the cluster manager.
#pragma once

#include <string>

#include "updater/manager_notice.h"

namespace dyo::updater {

struct BiosParams {
  std::string dir;  // real path holding "bios.ROM" and the flasher
  bool group = false;
  bool network_install = false;
  ManagerNotice* notice = &DefaultManagerNotice();
};

// 1 a new BIOS was written, 0 nothing done, -1 failure.
int UpdateBios(const BiosParams& p);

// The number after `key` ("System ROM ID = 150") in flasher output; -1 if none.
int ParseBiosVersion(const std::string& output, const std::string& key);

}  // namespace dyo::updater
