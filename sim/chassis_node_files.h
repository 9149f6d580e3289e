// The files of one chassis node's root: what the board's firmware and
// installed system provide (serial number, model, version, the pair's
// configuration, the link key, the system's programs and tools), prepared
// at every power-on. A power-on is a fresh boot: /tmp and /var/run start
// empty; what an installed system keeps (ha.conf, the link key, an
// installed daemon) survives.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "sim/chassis_boot_flash.h"
#include "sim/chassis_layout.h"

namespace dyo::sim::chassis {

struct NodePrograms {
  std::string daemon;             // the cluster daemon program (both names link to it)
  std::string storage_tool = {};  // the stand-in of mdadm/mount/umount ("" none)
  std::string cluster_tool = {};  // the cluster's command-line tool ("" none)
  std::string md0_monitor = {};   // md0's member monitor ("" none)
};

// Prepares `root` as `node`'s root, its VERSION that of the build its boot
// flash carries (a new board gets the chassis' flash). `link_key_text` is the content of the
// pair's link key file, written only when the node has none. False with
// `*error` set on failure.
bool PrepareNodeFiles(const std::string& root, const NodeSpec& node, const NodePrograms& programs,
                      const std::string& link_key_text, std::string* error);

// The installed system's files in `root` (also md0's content): the model
// file, VERSION of `build` (none given: md0's, written only when missing), the board's settings (the chassis'
// keys set, the node's own kept), the pair's ha.conf and link key (written only when missing), the service
// monitor stand-in, the daemon's program names and the machine tools the system runs. False with `*error`
// set.
bool InstallSystemFiles(const std::string& root, const NodePrograms& programs,
                        const std::string& link_key_text, std::string* error,
                        const std::optional<SystemBuild>& build = std::nullopt);

// Writes `path` whole (through a new file renamed over it) with `mode`,
// making its directory. False with `*error` set.
bool WriteNodeFile(const std::string& path, const std::string& content, mode_t mode, std::string* error);

// Gives the node of `root` its own daemon: a private copy of `daemon` at
// kCarriedDaemonPath and `version` (1 to 9 digits, not 0) in
// kCarriedVersionFile, both kept across power cycles. False with `*error`
// set on failure.
bool GiveNodeDaemon(const std::string& root, const std::string& daemon, const std::string& version,
                    std::string* error);

}  // namespace dyo::sim::chassis
