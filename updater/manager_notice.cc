#include "updater/manager_notice.h"

#include "platform/log.h"

namespace dyo::updater {
namespace {

class UnwiredNotice : public ManagerNotice {
 public:
  int Start() override {
    KLIB_LOG(LOG_ERR, "no firmware-upgrade bracket to notify the manager with");
    return -1;
  }
  int End() override { return -1; }
};

}  // namespace

ManagerNotice& DefaultManagerNotice() {
  static UnwiredNotice notice;
  return notice;
}

}  // namespace dyo::updater
