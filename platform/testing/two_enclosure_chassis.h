// Test state of a chassis with a data volume: enclosure kSystemEnc with the
// disks sasa..sasd and kDataEnc with sase..sash (slots 1-4 each), every disk
// registered and held by board 0; md0 over sasa..sasd ("p1") and md2 over
// sase..sash ("p3", may lose one member), both run by board 0; the storage
// space "volume1" on md2.
#pragma once

#include <cstdint>
#include <string>

#include "platform/chassis/chassis_state.h"

namespace dyo::testing {

inline constexpr uint64_t kSystemEnc = 0x10, kDataEnc = 0x20;
inline constexpr char kMd0Uuid[] = "00000000:00000000:00000000:00000000";
inline constexpr char kMd2Uuid[] = "22222222:22222222:22222222:22222222";

inline void AddTwoEnclosures(chassis::State& s) {
  int n = 0;
  for (uint64_t id : {kSystemEnc, kDataEnc}) {
    chassis::Enclosure e;
    e.unique_id = id;
    e.eeprom = "ENC-" + std::to_string(++n);
    s.enclosures.push_back(e);
  }
  for (int i = 0; i < 8; ++i) {
    chassis::Disk d(std::string("sas") + static_cast<char>('a' + i), i < 4 ? kSystemEnc : kDataEnc);
    d.slot = i % 4 + 1;
    d.registered[0] = true;
    d.holder = 0;
    s.disks.push_back(d);
  }
  chassis::Array md0("md0", kMd0Uuid, "p1");
  md0.disks = {"sasa", "sasb", "sasc", "sasd"};
  md0.assembled_by = 0;
  s.arrays.push_back(md0);
  chassis::Array md2("md2", kMd2Uuid, "p3");
  md2.disks = {"sase", "sasf", "sasg", "sash"};
  md2.tolerance = 1;
  md2.assembled_by = 0;
  s.arrays.push_back(md2);
  s.spaces.push_back({"volume1", chassis::kSpaceVolume, {"md2"}, {}});
}

}  // namespace dyo::testing
