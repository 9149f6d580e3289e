// The expander heartbeat writer: every 2 s it refreshes this node's heartbeat
// in every enclosure (keeping the expander's timer at 10 unless a BIOS
// upgrade runs), and tracks the enclosures' link state and EEPROM text so
// that a change raises a disk-change notice.
#include <array>
#include <string>

#include "core/bios_upgrade.h"
#include "node/heartbeat.h"
#include "node/heartbeat_tracker.h"
#include "node/hw_info.h"
#include "platform/clock.h"
#include "platform/enclosure.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::heartbeat {

bool Tracker::Pass(const std::vector<enclosure::Record>& list) {
  bool damaged = false, changed = false;
  int count = 0;
  for (const auto& e : list) {
    int timer = -1;
    if (!enclosure::HeartbeatTimerGet(e.unique_id, &timer)) DYO_ERR("Failed to get expander hb timer");
    if (DYOIsUpgradingBios() == 0 && timer != timing::kExpanderHeartbeatTimer &&
        !enclosure::HeartbeatTimerSet(e.unique_id, timing::kExpanderHeartbeatTimer)) {
      DYO_ERR("Failed to set expander hb timer");
    }
    if (!enclosure::HeartbeatSet(e.unique_id))
      DYO_ERR("Failed to set expander heartbeat: %llx", static_cast<unsigned long long>(e.unique_id));
    std::string eeprom;
    if (!enclosure::EepromStr(e.unique_id, &eeprom)) {
      DYO_ERR("KIVOEnclosureEepromStrGet() failed");
      damaged = true;
      continue;
    }
    if (eeprom.size() > 39) eeprom.resize(39);  // the 40-byte read buffer
    if (damaged || count >= kTracked) continue;
    if (link_state_[count] != e.link_state) {
      link_state_[count] = e.link_state;
      changed = true;
    }
    if (eeprom.size() > kEepromKept) eeprom.resize(kEepromKept);
    if (eeprom_[count] != eeprom) {
      eeprom_[count] = eeprom;
      changed = true;
    }
    ++count;
  }
  if (count != previous_count_) {
    for (int i = count; i < kTracked; ++i) eeprom_[i].clear();
    previous_count_ = count;
    return true;
  }
  return damaged || changed;
}

}  // namespace dyo::heartbeat

extern "C" void DYOSetExpanderHeartbeat(void) {
  dyo::heartbeat::Tracker tracker;
  for (;;) {
    const auto list = dyo::enclosure::List();
    if (!list) {
      DYO_ERR("Failed to enum all enclosures");
    } else if (tracker.Pass(*list) && DYOHWSendDiskChange() < 0) {
      DYO_ERR("Failed to set disk changed");
    }
    dyo::SleepFor(dyo::timing::kExpanderHeartbeatPeriod);
  }
}
