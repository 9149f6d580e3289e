// KLIBCSupportDualhead: whether this machine is a dual-controller model,
// decided once (per root) and remembered in marker files under /tmp.
#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <string>

#include "core/flag_file.h"
#include "core/kv_file.h"
#include "core/mgr_client.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace {

constexpr const char* kYesMarker = "/tmp/.dualhead";
constexpr const char* kNoMarker = "/tmp/.not.dualhead";
constexpr const char* kModelConf = "/etc.defaults/kivoinfo.conf";

// /tmp is writable by everyone: create the marker only as a new file, never
// through a link someone else put there.
void CreateMarker(const char* abs_path) {
  const std::string path = dyo::RootPath(abs_path);
  dyo::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) KLIB_LOG(LOG_ERR, "Failed to touch '%s'", path.c_str());
}

int Decide() {
  if (dyo::flag::Exists(kYesMarker)) return 1;
  if (dyo::flag::Exists(kNoMarker)) return 0;
  const int yes =
      KLIBCFileCheckKeyValue(dyo::RootPath(kModelConf).c_str(), "support_dual_head", "yes", 0) == 1;
  CreateMarker(yes ? kYesMarker : kNoMarker);
  return yes;
}

}  // namespace

extern "C" int KLIBCSupportDualhead(void) {
  static std::mutex mutex;
  static std::string decided_root;
  static int answer = -1;
  std::lock_guard<std::mutex> lock(mutex);
  const std::string root = dyo::RootPrefix();
  if (answer < 0 || decided_root != root) {
    answer = Decide();
    decided_root = root;
  }
  return answer;
}
