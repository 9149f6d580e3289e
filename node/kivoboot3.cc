// Mount and unmount of the boot flash's partition 3. The kernel refuses the
// mount unless the install flag is raised, so the flag is raised just before
// the mount command and lowered on every way out.
#include "node/kivoboot3.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "node/role_steps.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace {

constexpr char kBootDevice[] = "/dev/kivoboot3";
constexpr char kInstallFlag[] = "/proc/sys/kernel/kivo_install_flag";

int Mount(const char* dir) {
  if (dir == nullptr || dir[0] != '/') {
    DYO_ERR("Bad parameter");
    return -1;
  }
  std::error_code ec;
  std::filesystem::create_directories(dyo::RootPath(dir), ec);
  if (ec) {
    DYO_ERR("Failed to execute command '/bin/mkdir -p %s', iErr = %d", dir, ec.value());
    return -1;
  }
  if (SetKivoBootLock(1) != 0) {
    DYO_ERR("Failed to do SetKivoBootLock(TRUE)");
    return -1;
  }
  if (!dyo::role::RunTool({dyo::role::kMount, kBootDevice, dir, "-o", "barrier=1", "-o", "nodelalloc"})) {
    DYO_ERR("Failed to execute command '/bin/mount %s %s', iErr = %d", kBootDevice, dir, -1);
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" int SetKivoBootLock(int on) {
  const std::string path = dyo::RootPath(kInstallFlag);
  const dyo::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    DYO_ERR("Failed to open %s", path.c_str());
    return -1;
  }
  if (write(fd.get(), on != 0 ? "1" : "0", 1) != 1) {
    DYO_ERR("Failed to fprintf");
    return -1;
  }
  return 0;
}

extern "C" int DYOMountKivoboot3(const char* dir) {
  const int result = Mount(dir);
  if (SetKivoBootLock(0) != 0) DYO_ERR("Failed to do SetKivoBootLock(FALSE)");
  return result;
}

extern "C" int DYOUmountKivoboot3(const char* dir) {
  if (dir == nullptr || dir[0] != '/') {
    DYO_ERR("Bad parameter");
    return -1;
  }
  if (!dyo::role::RunTool({dyo::role::kUmount, dir})) {
    DYO_ERR("Failed to execute command '/bin/umount %s %s', iErr = %d", dir, "", -1);
    return -1;
  }
  return 0;
}
