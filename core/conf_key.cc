// Key strings of the configuration store, and the left-node decision that
// picks a node's own keys ("sn0"... for the left node, "sn1"... for the other).
#include <cstring>

#include "core/conf_file.h"
#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/serial_number.h"
#include "platform/log.h"

namespace {

struct ConfKeyNames {
  const char* ha;
  const char* left;   // the left node's key, or null when per-node use is refused
  const char* right;  // the other node's key
};

constexpr ConfKeyNames kConfKeys[] = {
    {"sn_ha", "sn0", "sn1"},                       // DYO_CONF_SN
    {"monitor_if", nullptr, nullptr},              // DYO_CONF_MONITOR_IF
    {"mac_all_ha", "mac_all0", "mac_all1"},        // DYO_CONF_MAC_ALL
    {"if_all", nullptr, nullptr},                  // DYO_CONF_IF_ALL
    {"monitor_service", nullptr, nullptr},         // DYO_CONF_MONITOR_SERVICE
    {"sn_ha_custom", "sn0_custom", "sn1_custom"},  // DYO_CONF_SN_CUSTOM
};

// 1 when this node is the left node, 0 when it is the other, -1 undecided.
// "sn1" is compared first: a file listing this node twice makes it the right.
int IsLocalLeftNode() {
  char own[DYO_CONF_SN_SIZE] = {};
  if (DYOGetOriginalSerialNumber(own, sizeof own) != 0 || own[0] == '\0') {
    DYO_ERR("Failed to get local sn");
    return -1;
  }
  char sn0[DYO_CONF_SN_SIZE] = {};
  char sn1[DYO_CONF_SN_SIZE] = {};
  if (dyo::conf::ReadConf("sn0", sn0, sizeof sn0) != 1) {
    DYO_ERR("Failed to get left node SN");
    return -1;
  }
  if (dyo::conf::ReadConf("sn1", sn1, sizeof sn1) < 0) DYO_ERR("Failed to read conf");
  if (std::strcmp(sn1, own) == 0) return 0;
  if (std::strcmp(sn0, own) == 0) return 1;
  return -1;
}

}  // namespace

extern "C" const char* DYOGetConfKey(int nodeType, int keyId) {
  if (keyId < DYO_CONF_SN || keyId > DYO_CONF_SN_CUSTOM) {
    DYO_ERR("Error key (%d)", keyId);
    return nullptr;
  }
  const ConfKeyNames& names = kConfKeys[keyId];
  if (nodeType == DYO_NODE_HA) return names.ha;
  if (keyId == DYO_CONF_IF_ALL) {
    DYO_ERR("Illrgal usd on ha.conf DYO_CONF_IF_ALL with role:%d", nodeType);
    return nullptr;
  }
  if (names.left == nullptr) {
    DYO_ERR("Read monitor if with not ha role");
    return nullptr;
  }
  int left = IsLocalLeftNode();
  if (left < 0) {
    DYO_ERR("Error");
    return nullptr;
  }
  if (nodeType != DYO_NODE_LOCAL) left = !left;  // the partner is the other node
  return left ? names.left : names.right;
}
