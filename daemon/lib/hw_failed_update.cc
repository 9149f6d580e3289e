// UpdateHWInfo of the volume monitor.
#include "daemon/lib/hw_failed_update.h"

#include <utility>

#include "core/dyo_types.h"
#include "core/mgr_client.h"
#include "platform/log.h"

namespace dyo::volmon {
namespace {

// A text read by `read` into a bounded buffer; nothing when the read failed.
// *partial is set when some parts could not be read (they are listed as
// failed in the text).
std::optional<std::string> ReadText(const std::function<int(char*, int)>& read, bool* partial) {
  // Zero-filled and then NUL-terminated at the last byte, so the text ends inside
  // kFailedHardwareSize bytes even when the probe fills the whole buffer.
  char buf[kFailedHardwareSize] = {};
  const int rc = read(buf, sizeof buf);
  buf[sizeof buf - 1] = '\0';
  *partial = rc > 0;
  if (rc < 0) return std::nullopt;
  return std::string(buf);
}

}  // namespace

HwInfoUpdater::HwInfoUpdater(HwProbes probes) : p_(std::move(probes)) {}

int HwInfoUpdater::Update(bool* force) {
  const bool forced = *force;
  bool failed = false;
  bool written = false;

  bool partial = false;
  const auto text = ReadText(p_.failedHardware, &partial);
  if (text) {
    // Before the first write local_ is empty, so any text read differs from it and is written.
    if (forced || local_ != text) {
      if (p_.writeLocal(*text) == 0) {
        local_ = text;
        written = true;
      } else {
        DYO_ERR("Failed to set ha.status for failed hw string");
        failed = true;
      }
    }
  }
  // The log tells a daemon that does not answer apart from a read that failed while it does.
  if (!text || partial) {
    if (p_.monitorReady()) {
      DYO_ERR("Failed to get hardware info");
    } else {
      DYO_ERR("Tormd not ready");
    }
    failed = true;
  }

  if (p_.localRole() == DYO_ROLE_ACTIVE) {
    if (p_.syncEncFan() != DYO_MGR_REQ_OK) {
      DYO_NOTICE("Failed to send command to sync enc fan status");
      failed = true;
    }
    bool encPartial = false;
    const auto enc = ReadText(p_.failedEncHardware, &encPartial);
    // Unlike the local text, a partly read enclosure text is not written.
    if (enc && !encPartial) {
      if (forced || enc_ != enc) {
        if (p_.writeEnc(*enc) == 0) {
          enc_ = enc;
          written = true;
        } else {
          DYO_ERR("Failed to set ha.status for failed enc string");
          failed = true;
        }
      }
    } else {
      DYO_ERR("Faile to get enc hardware info");
      failed = true;
    }
    const auto remote = p_.readRemote();
    // Both ways count as a change: absent to present, present to absent, or a different text;
    // remote_ is updated even if the recheck below fails.
    const bool remoteChanged = remote != remote_;
    remote_ = remote;
    // The health recheck runs only after a change, so an unchanged cycle costs one remote read.
    if ((remoteChanged || written) && p_.checkHealthy() != 0) {
      DYO_ERR("Failed to check runtime status");
      failed = true;
    }
  }

  *force = failed;
  return failed ? -1 : 0;
}

}  // namespace dyo::volmon
