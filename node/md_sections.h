// The array sections of the hardware information file ("SYS_RAID_n" for the
// system arrays md0 and md1, "RAID_i" for the data array md(i + 2)), their
// member bitmaps per enclosure position, and the bounds of what arrives from
// the partner or the disk library. The caller holds the inventory lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/str_list.h"
#include "messaging/dyo_msg.h"
#include "node/md_info.h"

namespace dyo::hw {

// Data arrays are md2 onwards.
inline constexpr int kFirstDataArray = 2;
// The most records a command-25 payload can carry.
inline constexpr int kMaxMDRecords =
    static_cast<int>((DYO_MSG_DATA_SIZE - DYO_MD_ENC_LIST_SIZE) / sizeof(DYO_MD_INFO));

// "SYS_RAID_n" or "RAID_(n-2)"; "" for a negative number.
std::string ArraySection(int number);
std::string DataSection(int index);

// Sets the bit of slot `slot` (1 for the first) of enclosure `enc_id` (1 for
// the first) in `map`. False, changing nothing, when either lies outside the
// table of positions or the slot bitmap.
bool SetMemberBit(uint16_t (&map)[DYO_MAX_ENCLOSURES], int enc_id, int slot);

// The 15 comma-separated numbers of a bitmap list, and back (exactly 15
// numbers, each within 16 bits).
std::string SlotMapText(const uint16_t (&map)[DYO_MAX_ENCLOSURES]);
bool ParseSlotMap(const std::string& text, uint16_t (&map)[DYO_MAX_ENCLOSURES]);

// The two bitmaps of a record, split out of its slot pairs and back.
void MembersOf(const DYO_MD_INFO& r, uint16_t (&disk)[DYO_MAX_ENCLOSURES],
               uint16_t (&last)[DYO_MAX_ENCLOSURES]);
void SetMembers(DYO_MD_INFO* r, const uint16_t (&disk)[DYO_MAX_ENCLOSURES],
                const uint16_t (&last)[DYO_MAX_ENCLOSURES]);

// A record with nothing in it stands for an array that is gone.
bool IsEmptyRecord(const DYO_MD_INFO& r);

// Reads section `section` into `out` (uuid NUL-terminated): 1 read, 0 the
// section is absent or cleared, -1 a damaged section.
int ReadArraySection(const std::string& section, DYO_MD_INFO* out);
bool WriteArraySection(const std::string& section, const DYO_MD_INFO& r);
// Empties the section of an array that no longer exists.
bool ClearArraySection(const std::string& section);

// "RAIDLength" of "COMMON", bounded to -1 .. kMaxMDRecords: nothing when
// unreadable.
std::optional<int> RaidLength();

// "MDEncList" of "COMMON": the chain the member bitmaps were recorded
// against; "" when none is (an empty value reads as absent).
std::string RecordedChain();

// A "COMMON" value that may be longer than the short-value reader takes;
// "" for an empty (or absent) value in a readable section, nothing when the
// section cannot be read.
std::optional<std::string> GetCommonText(const char* key, int size);

// The number of records of a command-25 payload of `size` bytes, or -1 when
// the size is not 540 + 132 * k with k within a message.
int MDInfoPayloadCount(uint32_t size);

}  // namespace dyo::hw
