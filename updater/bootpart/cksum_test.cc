/*
 * Checks Cksum against the host's /usr/bin/cksum on fixed inputs and seeded random input. Pins
 * which header lines IsChecksumHeader accepts. Runs VerifyImages on a temporary tree holding two
 * images and their checksum file.
 */
#include "updater/bootpart/cksum.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/exec.h"
#include "platform/testing/temp_root.h"
#include "updater/bootpart/checksum_file.h"

namespace dyo::bootpart {
namespace {

using dyo::testing::TempRoot;

// The host's cksum output for the file: "crc length name".
std::string HostCksum(const std::string& path) {
  ExecResult r;
  ExecOptions o;
  o.capture_output = true;
  // root.Path already yields a host path, so the path must not be resolved again under the root.
  o.resolve_in_root = false;
  Exec({"/usr/bin/cksum", path}, &r, o);
  return r.output;
}

TEST(Cksum, MatchesTheHostCksumProgram) {
  TempRoot root;
  // The seed is fixed, so the 200000 bytes are the same on every run.
  std::mt19937 gen(7);
  std::string big(200000, '\0');
  for (char& c : big) c = static_cast<char>(gen());
  // The empty input folds in no length byte at all. The 256-byte input folds in a zero byte first,
  // because 256 goes in as 0x00 and then 0x01.
  const std::vector<std::string> inputs = {"", "a", "123456789", std::string(256, '\xff'), big};
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string abs = "/in" + std::to_string(i);
    root.WriteFile(abs, inputs[i]);
    uint32_t crc = 0;
    uint64_t size = 0;
    ASSERT_TRUE(CksumFile(root.Path(abs), &crc, &size));
    // The host's whole line is compared, so the printed length and path must match as well as the
    // check value.
    EXPECT_EQ(HostCksum(root.Path(abs)),
              std::to_string(crc) + " " + std::to_string(size) + " " + root.Path(abs) + "\n")
        << "input " << i;
    EXPECT_EQ(CksumOf(inputs[i]), crc);
  }
  uint32_t crc;
  uint64_t size;
  EXPECT_FALSE(CksumFile(root.Path("/missing"), &crc, &size));
}

TEST(ChecksumFile, HeaderForms) {
  // Rejected forms are: no blank after '#', a missing or non-numeric count, the word in lower
  // case, an image line, an empty line and an extra field. Trailing blanks and tabs are accepted.
  struct Case {
    const char* line;
    bool ok;
  } cases[] = {
      {"# Kivocksum 3", true},        {"#\t  Kivocksum\t12  ", true},
      {"#Kivocksum 3", false},        {"# Kivocksum", false},
      {"# Kivocksum x", false},       {"# kivocksum 3", false},
      {"zImage 1 2", false},          {"", false},
      {"# Kivocksum 3 extra", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsChecksumHeader(c.line), c.ok) << c.line;
}

class VerifyImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.WriteFile("/img/zImage", "kernel");
    root_.WriteFile("/img/rd.gz", "ramdisk");
    Write("# Kivocksum 2\n" + ChecksumLine("zImage", CksumOf("kernel"), 6) +
          ChecksumLine("rd.gz", CksumOf("ramdisk"), 7));
  }
  void Write(const std::string& content) { root_.WriteFile("/img/checksum.kivo", content); }
  bool Verify() { return VerifyImages(root_.Path("/img"), root_.Path("/img/checksum.kivo")); }
  TempRoot root_;
};

TEST_F(VerifyImagesTest, AcceptsMatchingImages) {
  EXPECT_TRUE(Verify());
  EXPECT_EQ(FindChecksumLine(root_.Path("/img/checksum.kivo"), "rd.gz"),
            ChecksumLine("rd.gz", CksumOf("ramdisk"), 7));
  // A prefix of an image name does not match, because the first field must equal the name exactly.
  EXPECT_FALSE(FindChecksumLine(root_.Path("/img/checksum.kivo"), "rd").has_value());
}

TEST_F(VerifyImagesTest, RefusesChangedOrMissingImages) {
  // The length stays the same and one byte changes, so only the check value can catch it.
  root_.WriteFile("/img/zImage", "kernex");
  EXPECT_FALSE(Verify());
  root_.WriteFile("/img/zImage", "kernel");
  std::filesystem::remove(root_.Path("/img/rd.gz"));
  EXPECT_FALSE(Verify());
}

TEST_F(VerifyImagesTest, RefusesBadFiles) {
  const std::string line = ChecksumLine("zImage", CksumOf("kernel"), 6);
  // Each content fails for its own reason: there is no header line, a line has only two fields, a
  // name has a directory part, or a check value does not fit in 32 bits (99999999999 >
  // 4294967295).
  for (const std::string& content :
       std::vector<std::string>{line, "# Kivocksum 1\nzImage 12\n", "# Kivocksum 1\n../zImage 1 6\n",
                                "# Kivocksum 1\nzImage 99999999999 6\n"}) {
    Write(content);
    EXPECT_FALSE(Verify()) << content;
  }
  std::filesystem::remove(root_.Path("/img/checksum.kivo"));
  EXPECT_FALSE(Verify());
}

}  // namespace
}  // namespace dyo::bootpart
