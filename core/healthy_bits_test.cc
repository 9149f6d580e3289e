#include "core/healthy_bits.h"

#include <gtest/gtest.h>

#include "core/dyo_types.h"

namespace {

TEST(HealthyBits, ClassOfWord) {
  struct Case {
    uint32_t word;
    int health;
  } const cases[] = {
      {0, DYO_HEALTH_HEALTHY},
      {0x10000, DYO_HEALTH_UNKNOWN},
      {0x10000 | 0x8, DYO_HEALTH_ERROR},
      {0x10000 | 0x1, DYO_HEALTH_WARNING},
      {0x2 | 0x80, DYO_HEALTH_WARNING},
      {0x1000000, DYO_HEALTH_ERROR},
      // Bits that only matter to moving the role leave the health alone.
      {0x8000 | 0x400000 | 0x8000000 | 0x10000000 | 0x20000000, DYO_HEALTH_HEALTHY},
  };
  for (const Case& c : cases) EXPECT_EQ(dyo::healthy::ClassOf(c.word), c.health) << std::hex << c.word;
}

TEST(HealthyBits, NamesEveryBitThatCanBeSetAndNoOther) {
  const uint32_t known = 0x3FFDFFFF;  // every bit except 0x20000 and the top two
  for (int i = 0; i < 32; ++i) {
    const uint32_t bit = 1u << i;
    EXPECT_EQ(dyo::healthy::BitName(bit) != nullptr, (known & bit) != 0) << std::hex << bit;
  }
  EXPECT_EQ(dyo::healthy::BitNames(0), "");
  EXPECT_EQ(dyo::healthy::BitNames(0x1 | 0x8000), "passive-part-missing,partner-not-by-network");
}

}  // namespace
