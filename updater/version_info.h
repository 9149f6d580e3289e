// The descriptions the installed system and the patch give of themselves
// (model identity, versions, build numbers, extract sizes), and the version
// gate that decides whether the patch may be installed over the system.
#pragma once

#include <string>

namespace dyo::updater {

struct SystemDescription {
  std::string unique, os_name, major, minor, phase, product, build;
  long long version = 0;  // major * 100 + minor % 100
  long long build_number = 0;
  long long major_number = 0;
};

struct PatchDescription {
  std::string unique, major, minor, phase, product, build;
  long long version = 0;
  long long build_number = 0;
  long long major_number = 0;
  // Extract sizes in KiB.
  long long extract = 0, package = 0, indexdb = 0, hdpack = 0;
};

// Reads the description of the system below `root` ("/" or "/tmpRoot", a
// path of the system). 0, or 6 (bad VERSION) or 8 (no model identity).
int ReadSystemDescription(const std::string& root, SystemDescription* out);

// Reads "VERSION" of the patch in `update_dir` (a real path). 0, 7 or 9.
int ReadPatchDescription(const std::string& update_dir, PatchDescription* out);

// The version gate: 0 when the patch may be installed over `installed`;
// 13, 10 or 20 otherwise (20 also leaves the intermediate-version sentence
// in the message file).
int VersionGate(const SystemDescription& installed, const PatchDescription& patch, bool network_install);

// The version to go through first, for an installed version number and build.
const char* IntermediateVersion(long long version, long long build);

}  // namespace dyo::updater
