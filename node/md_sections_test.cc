// The bounds of the array records: disk places from the disk library, member
// bitmaps read from the file, and the size of a command-25 payload.
#include "node/md_sections.h"

#include <gtest/gtest.h>

#include <cstring>

namespace dyo::hw {
namespace {

// The corners 1/1 and 15/16 are the first and last valid places; zero, 16, 17 and negative indexes
// are refused.
TEST(MDSections, DiskPlacesOutsideTheTablesChangeNothing) {
  const struct {
    int enc, slot;
    bool taken;
  } cases[] = {{1, 1, true},  {15, 16, true}, {0, 1, false},  {16, 1, false},
               {1, 0, false}, {1, 17, false}, {-1, 3, false}, {3, -2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.enc << "/" << c.slot);
    uint16_t map[DYO_MAX_ENCLOSURES] = {};
    EXPECT_EQ(SetMemberBit(map, c.enc, c.slot), c.taken);
    uint16_t none[DYO_MAX_ENCLOSURES] = {};
    if (c.taken) {
      // An accepted place sets only its own bit, e.g. 15/16 puts 0x8000 into map[14].
      EXPECT_EQ(map[c.enc - 1], 1u << (c.slot - 1));
    } else {
      EXPECT_EQ(std::memcmp(map, none, sizeof map), 0);
    }
  }
}

TEST(MDSections, BitmapListsHoldFifteenSixteenBitNumbers) {
  uint16_t map[DYO_MAX_ENCLOSURES] = {};
  ASSERT_TRUE(ParseSlotMap("0,4,0,0,0,0,0,0,0,0,0,0,0,0,65535", map));
  EXPECT_EQ(map[1], 4);
  EXPECT_EQ(map[14], 65535);
  EXPECT_EQ(SlotMapText(map), "0,4,0,0,0,0,0,0,0,0,0,0,0,0,65535");
  // Refused: empty text, too few parts, a value over 16 bits, a minus sign, a non-digit and
  // sixteen parts.
  for (const char* bad : {"", "1,2,3", "0,0,0,0,0,0,0,0,0,0,0,0,0,0,65536", "0,0,0,0,0,0,0,0,0,0,0,0,0,0,-1",
                          "0,0,0,0,0,0,0,0,0,0,0,0,0,0,x", "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"}) {
    SCOPED_TRACE(bad);
    // Only the first position starts nonzero, so a map touched by a failing parse would show.
    uint16_t kept[DYO_MAX_ENCLOSURES] = {7};
    EXPECT_FALSE(ParseSlotMap(bad, kept));
    EXPECT_EQ(kept[0], 7) << "a refused list leaves the map alone";
  }
}

TEST(MDSections, PayloadSizes) {
  const struct {
    uint32_t size;
    int count;
  } cases[] = {{0, -1},
               {539, -1},
               {540, 0},
               {541, -1},
               {540 + 132, 1},
               {540 + 132 * 241, 241},
               {540 + 132 * 241 + 1, -1},
               {540 + 132 * 242, -1}};
  for (const auto& c : cases) EXPECT_EQ(MDInfoPayloadCount(c.size), c.count) << c.size;
  EXPECT_EQ(ArraySection(0), "SYS_RAID_0");
  EXPECT_EQ(ArraySection(1), "SYS_RAID_1");
  EXPECT_EQ(ArraySection(5), "RAID_3");
}

}  // namespace
}  // namespace dyo::hw
