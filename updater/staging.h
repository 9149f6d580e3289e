// Staging of the root archive on the data volume for the next boot: the
// archive is decompressed to "KivoUpgrade.tar" when the volume has room,
// otherwise moved as "KivoUpgrade.tar.gz"; the package archives follow it.
#pragma once

#include <string>

#include "updater/version_info.h"

namespace dyo::updater {

// Extract or move: with `always` extract; otherwise extract only when the
// free space exceeds the extract sizes plus 10240 KiB.
bool ShouldExtract(bool always, long long extract_sum_kib, long long free_kib);

// Progress of the decompression (stage 'C'): 70% of the share written so far.
int StagingProgress(long long written_kib, long long extract_kib);

// Stages "hda1.tgz" of `update_dir` on `volume` (a path of the system).
// 0, or 26 after removing what was staged.
int StageRootArchive(const std::string& update_dir, const std::string& volume, bool always_extract,
                     const PatchDescription& patch);

// Removes every staged file from `volume`.
void CleanStagedFiles(const std::string& volume);

}  // namespace dyo::updater
