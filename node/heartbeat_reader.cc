// Reading the enclosures: the partner's expander heartbeat, the enclosure id
// that names the chassis, and whether any enclosure is linked.
#include <cstring>
#include <string>

#include "node/heartbeat.h"
#include "platform/enclosure.h"
#include "platform/log.h"

namespace enc = dyo::enclosure;

// Walks every enclosure and returns 1 at the first whose heartbeat reads 1. A failed read is
// logged and skipped, so -1 comes only from an empty list or a list where no read worked. When at
// least one read worked and none gave 1, the result is 0.
extern "C" int DYOGetRemoteExpanderHB(void) {
  const auto list = enc::List();
  if (!list) {
    DYO_ERR("Failed to enum all enclosures");
    return -1;
  }
  bool answered = false;
  for (const auto& e : *list) {
    int value = 0;
    if (!enc::HeartbeatGet(e.unique_id, &value)) {
      DYO_ERR("Failed to get expander heartbeat: %llx", static_cast<unsigned long long>(e.unique_id));
      continue;
    }
    if (value == 1) return 1;
    answered = true;
  }
  return answered ? 0 : -1;
}

// Only the first enclosure of the list names the chassis. An empty list is an error here, while
// DYOChkIfEncLinked reports the same list as 0.
extern "C" int DYOGetEnclosureID(char* buf, int size) {
  if (buf == nullptr || size <= 0) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const auto list = enc::List();
  if (!list) {
    DYO_ERR("KIVOEnclosureListEnum() failed");
    return -1;
  }
  if (list->empty()) {
    DYO_ERR("Failed to enum enclosure");
    return -1;
  }
  const auto id = static_cast<unsigned long long>(list->front().unique_id);
  enc::Record record;
  if (!enc::Get(list->front().unique_id, &record)) {
    DYO_ERR("KIVOEnclosureGet() failed. unique:%llx", id);
    return -1;
  }
  std::string eeprom;
  if (!enc::EepromStr(record.unique_id, &eeprom)) {
    DYO_ERR("KIVOEnclosureEepromStrGet() failed. unique:%llx. eeprom may be empty", id);
    return -1;
  }
  // The text is cut to 1023 bytes, then to size - 1 so the terminator fits. For example, size 32
  // and a 40-byte EEPROM text copy 31 bytes.
  if (eeprom.size() > 1023) eeprom.resize(1023);
  const size_t n = std::min(eeprom.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buf, eeprom.data(), n);
  buf[n] = '\0';
  return 0;
}

extern "C" int DYOChkIfEncLinked(void) {
  const auto list = enc::List();
  if (!list) {
    DYO_ERR("KIVOEnclosureListEnum() failed");
    return -1;
  }
  return list->empty() ? 0 : 1;
}
