/*
 * Tests both serial readers through one parameterized suite. Each Source pairs a reader with the
 * kernel entry path it reads. Each case writes that entry under a temporary root before calling
 * the reader.
 */
#include "core/serial_number.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "core/kv_file.h"
#include "platform/testing/temp_root.h"

namespace {

using SerialFn = int (*)(char*, int);

struct Source {
  const char* name;
  SerialFn fn;
  const char* path;
};

// The paths repeat the entries the readers open, so writing one file exercises exactly one reader.
const Source kSources[] = {
    {"Original", DYOGetOriginalSerialNumber, "/proc/sys/kernel/kivo_serial"},
    {"Custom", DYOGetCustomSerialNumber, "/proc/sys/kernel/kivo_custom_serial"},
};

// Lets gtest name a Source by its name in failure messages.
void PrintTo(const Source& s, std::ostream* os) { *os << s.name; }

class SerialNumberTest : public ::testing::TestWithParam<Source> {
 protected:
  dyo::testing::TempRoot root_;
};

TEST_P(SerialNumberTest, ReadsFirstLineOfItsOwnEntry) {
  struct Case {
    const char* content;
    const char* want;
  };
  const Case cases[] = {
      {"SN0123456789\n", "SN0123456789"},
      {"SN0123456789", "SN0123456789"},
      {"FIRST\nSECOND\n", "FIRST"},
      {"\n", ""},
      {"", ""},
      {"12345678901234567890123456789012345\n", "12345678901234567890123456789012345"},
      // Only 35 characters are kept.
      {"1234567890123456789012345678901234567890\n", "12345678901234567890123456789012345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    root_.WriteFile(GetParam().path, c.content);
    char buf[36];
    // Filling the buffer with 'x' shows that the reader writes its own terminating NUL.
    std::memset(buf, 'x', sizeof buf);
    ASSERT_EQ(GetParam().fn(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, c.want);
  }
}

// Only the other entry exists, so a reader that read it would succeed. The expected open error
// shows that it does not.
TEST_P(SerialNumberTest, DoesNotReadTheOtherEntry) {
  for (const Source& other : kSources) {
    if (std::strcmp(other.path, GetParam().path) != 0) root_.WriteFile(other.path, "OTHER\n");
  }
  char buf[36] = "";
  EXPECT_EQ(GetParam().fn(buf, sizeof buf), -1);
  EXPECT_EQ(KLIBCErrGet(), KLIBC_ERR_OPEN);
}

TEST_P(SerialNumberTest, SerialThatDoesNotFitZeroesBuffer) {
  root_.WriteFile(GetParam().path, "ABCDEF\n");
  char buf[6];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(GetParam().fn(buf, sizeof buf), -1);
  EXPECT_EQ(KLIBCErrGet(), KLIBC_ERR_BAD_PARAM);
  for (char c : buf) EXPECT_EQ(c, '\0');

  // Seven bytes hold the six characters plus the NUL, the smallest buffer that fits.
  char exact[7];
  EXPECT_EQ(GetParam().fn(exact, sizeof exact), 0);
  EXPECT_STREQ(exact, "ABCDEF");
}

TEST_P(SerialNumberTest, RefusesMissingBufferOrSize) {
  root_.WriteFile(GetParam().path, "ABC\n");
  char buf[36] = "keep";
  EXPECT_EQ(GetParam().fn(nullptr, 36), -1);
  EXPECT_EQ(KLIBCErrGet(), KLIBC_ERR_BAD_PARAM);
  EXPECT_EQ(GetParam().fn(buf, 0), -1);
  EXPECT_EQ(KLIBCErrGet(), KLIBC_ERR_BAD_PARAM);
  EXPECT_EQ(GetParam().fn(buf, -5), -1);
  // A bad size is refused before the buffer is touched, so its old contents stay.
  EXPECT_STREQ(buf, "keep");
}

INSTANTIATE_TEST_SUITE_P(Entries, SerialNumberTest, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
