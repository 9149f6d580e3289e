// What the chassis gives a node so that the system's updater installs an
// update inside it as on the appliance: the installed program, the marks of
// an installed system, the disk partitioning tool and the decompressor; the
// update package's root archive; and, at the next power-on, the boot
// scripts' unpacking of the root archive the updater staged on md0.
#pragma once

#include <string>

namespace dyo::sim::chassis {

// Where the updater is installed on a node.
inline constexpr char kUpdaterPath[] = "/usr/kivo/bin/updater";
// Where the updater stages the root archive on md0 (decompressed, or moved
// as it came).
inline constexpr char kStagedRootTar[] = "/volume1/KivoUpgrade.tar";
inline constexpr char kStagedRootArchive[] = "/volume1/KivoUpgrade.tar.gz";

// The updater program of this build beside the daemon program `daemon`;
// empty when it was not built.
std::string UpdaterBeside(const std::string& daemon);

// Installs the updater's surroundings into the system root `root` (a node
// root or md0's content): `updater` (skipped when empty) at kUpdaterPath,
// "/initrd" (an installed system, not the installer), a partitioning tool
// that dumps the system disk's table, and the decompressor. False with
// `*error` set.
bool InstallUpdaterFiles(const std::string& root, const std::string& updater, std::string* error);

// Writes the root archive "hda1.tgz" (an xz-compressed tar of the system's
// files: its VERSION of `version_text`) into the package directory `dir`.
bool WriteRootArchive(const std::string& dir, const std::string& version_text, std::string* error);

// At a power-on while no node runs md0: a root archive the updater staged
// on md0 is unpacked into md0's root (only the system's own regular files
// and directories are taken) and removed. True when there was none.
bool ApplyStagedUpdate(const std::string& md0_root, std::string* error);

}  // namespace dyo::sim::chassis
