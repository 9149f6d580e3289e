// The MAC lists of ha.conf brought in line with the node's current ports.
// The cluster list "mac_all_ha" only follows the number of ports: its first
// entries name the ports the pair was set up with and are never changed.
#include "node/ha_conf_update.h"

#include <optional>
#include <string>
#include <vector>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/str_list.h"
#include "node/ha_mac_update.h"
#include "node/mac_list.h"
#include "node/md_uuid.h"
#include "platform/log.h"

namespace {

// One MAC list of ha.conf; an absent key reads as an empty list.
std::optional<std::string> ReadList(int nodeType, const char* error) {
  char buf[DYO_CONF_MAC_ALL_SIZE] = {};
  if (DYOGetHAConf(nodeType, DYO_CONF_MAC_ALL, buf, sizeof buf) < 0) {
    DYO_ERR("%s", error);
    return std::nullopt;
  }
  return std::string(buf);
}

// Grows or shrinks the cluster list to the current count and stores it. A
// list that would outgrow the value keeps whole entries only.
int FitHaList(const std::string& old_text, std::vector<std::string> ha,
              const std::vector<std::string>& current) {
  if (ha.size() == current.size()) return 0;
  if (ha.size() < current.size()) {
    ha.insert(ha.end(), current.begin() + static_cast<long>(ha.size()), current.end());
  } else {
    ha.resize(current.size());
  }
  const std::string text = dyo::mac::JoinWhole(ha);
  if (text.empty()) {
    DYO_ERR("Failed to dump list to string");
    return -1;
  }
  if (text == old_text) return 0;
  if (DYOSetHAConf(DYO_NODE_HA, DYO_CONF_MAC_ALL, text.c_str()) != 0) {
    DYO_ERR("Failed to set ha mac list");
    return -1;
  }
  DYO_NOTICE("Updata ha.conf for ha mac list: %s", text.c_str());
  return 0;
}

}  // namespace

int dyo::mac::UpdateHAConf(std::string_view current) {
  const std::optional<std::string> local = ReadList(DYO_NODE_LOCAL, "Failed to get local mac conf");
  if (!local) return -1;
  const std::optional<std::string> ha = ReadList(DYO_NODE_HA, "Failed to get ha mac conf");
  if (!ha) return -1;
  const std::vector<std::string> ha_items = dyo::SplitText(*ha);
  // The current list as it fits into the value: whole entries only.
  const std::string text = dyo::mac::JoinWhole(dyo::SplitText(current));
  const std::vector<std::string> current_items = dyo::SplitText(text);
  if (ha_items.empty() || current_items.empty()) {
    DYO_ERR("Failed to strsep");
    return -1;
  }
  if (FitHaList(*ha, ha_items, current_items) != 0) return -1;
  if (*local == text) return 0;
  if (DYOSetHAConf(DYO_NODE_LOCAL, DYO_CONF_MAC_ALL, text.c_str()) != 0) {
    DYO_ERR("Failed to set local mac list");
    return -1;
  }
  DYO_NOTICE("Updata ha.conf for local mac list: %s", text.c_str());
  return 0;
}

extern "C" int DYOUpdateHAConf(void) {
  char current[DYO_CONF_MAC_ALL_SIZE] = {};
  if (DYOGetAllMacStr(current, sizeof current) != 0) {
    DYO_ERR("Failed to get mac addr");
    return -1;
  }
  return dyo::mac::UpdateHAConf(current);
}
