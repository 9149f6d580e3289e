// What the updater needs to know about the machine: model capabilities from
// the model configuration, the board's DMI product name, the kernel release
// and machine type. All read through the root, so tests supply stand-ins.
#pragma once

#include <string>

namespace dyo::updater {

inline constexpr char kModelConfPath[] = "/etc.defaults/kivoinfo.conf";
inline constexpr char kSystemVersionPath[] = "/etc.defaults/VERSION";

// The maker's EFI board: its DMI product name (first 15 characters).
inline constexpr char kEfiBoardName[] = "KVEFI-X64";
// Legacy models whose boot loader file is "grub.oldmodel" (by model identity).
inline constexpr const char* kOldGrubModels[] = {"kv_legacy_a", "kv_legacy_b"};
// Legacy models whose BIOS is not flashed from an old installer.
inline constexpr const char* kBiosSkipModels[] = {"kv_legacy_a", "kv_legacy_b"};

// A "yes" flag of the model configuration.
bool ModelFlag(const char* key);
bool SupportsEmmcBoot();
bool IsDualHead();
bool SupportsRaid();

// The model identity `unique` of the running system ("" when missing).
std::string ModelUnique();

// DMI product name: the first 15 characters, blanks trimmed.
std::string DmiProductName();
bool IsEfiBoard();

// Kernel release ("3.10.77") and machine type ("x86_64").
std::string KernelRelease();
std::string MachineType();

}  // namespace dyo::updater
