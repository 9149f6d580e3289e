#include "messaging/frame_seal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "platform/exec.h"
#include "platform/testing/temp_root.h"

namespace dyo::link {
namespace {

std::vector<uint8_t> SampleRecord(uint8_t seed) {
  std::vector<uint8_t> r(kRecordSize);
  std::mt19937 gen(seed);
  for (auto& b : r) b = static_cast<uint8_t>(gen());
  return r;
}

TEST(FrameSeal, RoundTripAndFreshLeadIn) {
  const LinkKeys& keys = DefaultLinkKeys();
  const auto record = SampleRecord(1);
  std::vector<uint8_t> f1(kFrameSize), f2(kFrameSize), out(kRecordSize);
  ASSERT_EQ(SealFrame(keys, record.data(), f1.data()), SealResult::kOk);
  ASSERT_EQ(SealFrame(keys, record.data(), f2.data()), SealResult::kOk);
  EXPECT_EQ(std::memcmp(f1.data(), kFramePrefix, kFramePrefixSize), 0);
  EXPECT_EQ(std::memcmp(f2.data(), kFramePrefix, kFramePrefixSize), 0);
  EXPECT_NE(std::memcmp(f1.data() + kFramePrefixSize, f2.data() + kFramePrefixSize, kBlockSize), 0);
  for (const auto* f : {&f1, &f2}) {
    std::fill(out.begin(), out.end(), 0);
    ASSERT_EQ(OpenFrame(keys, f->data(), out.data()), SealResult::kOk);
    EXPECT_EQ(out, record);
  }
}

// The receiver tells a frame sent again from a record sealed again by the
// seal tag: it must differ between sealings of one record and must not be
// changeable without the frame failing to open.
TEST(FrameSeal, SealTagTellsSealingsApartAndIsAuthenticated) {
  const LinkKeys& keys = DefaultLinkKeys();
  const auto record = SampleRecord(2);
  std::vector<uint8_t> f1(kFrameSize), f2(kFrameSize), out(kRecordSize);
  ASSERT_EQ(SealFrame(keys, record.data(), f1.data()), SealResult::kOk);
  ASSERT_EQ(SealFrame(keys, record.data(), f2.data()), SealResult::kOk);
  EXPECT_NE(SealTagOf(f1.data()), SealTagOf(f2.data()));
  const std::vector<uint8_t> resent = f1;
  EXPECT_EQ(SealTagOf(resent.data()), SealTagOf(f1.data()));
  for (size_t at : {size_t{0}, kSealTagSize - 1}) {
    auto changed = f1;
    changed[kFramePrefixSize + at] ^= 0x01;
    EXPECT_EQ(OpenFrame(keys, changed.data(), out.data()), SealResult::kBadMac) << at;
  }
}

TEST(FrameSeal, DamagedOrForeignFramesAreRefusedAndRecordUntouched) {
  const LinkKeys& keys = DefaultLinkKeys();
  const auto record = SampleRecord(2);
  std::vector<uint8_t> frame(kFrameSize);
  ASSERT_EQ(SealFrame(keys, record.data(), frame.data()), SealResult::kOk);

  LinkKeys other = keys;
  other.mac_key[0] ^= 1;
  LinkKeys other_aes = keys;
  other_aes.aes_key[5] ^= 0x80;
  std::vector<uint8_t> out(kRecordSize, 0xEE);
  EXPECT_EQ(OpenFrame(other, frame.data(), out.data()), SealResult::kBadMac);
  EXPECT_EQ(OpenFrame(other_aes, frame.data(), out.data()), SealResult::kBadMac);
  // Any change in the ciphertext of the authenticated part (lead-in, record,
  // MAC) is caught; the zero tail behind the MAC carries nothing. One opener
  // sees them all, as a connection does.
  FrameSealer opener(keys);
  for (size_t pos : {kFramePrefixSize, kFramePrefixSize + 5000, kFramePrefixSize + kMacOffset + 3}) {
    auto damaged = frame;
    damaged[pos] ^= 0x01;
    EXPECT_EQ(opener.Open(damaged.data(), out.data()), SealResult::kBadMac) << pos;
  }
  EXPECT_EQ(out, std::vector<uint8_t>(kRecordSize, 0xEE));
  EXPECT_EQ(OpenFrame(keys, nullptr, out.data()), SealResult::kBadArgument);
  EXPECT_EQ(SealFrame(keys, nullptr, frame.data()), SealResult::kBadArgument);
  // The refused frames left the opener able to open the next good one.
  ASSERT_EQ(opener.Open(frame.data(), out.data()), SealResult::kOk);
  EXPECT_EQ(out, record);
}

TEST(FramePrefix, FindsFramesAfterStrayBytesAndAtTheEnd) {
  std::vector<uint8_t> buf(kFrameSize, 0x00);
  std::memcpy(buf.data(), kFramePrefix, kFramePrefixSize);
  EXPECT_EQ(FindFramePrefix(buf), 0);

  std::vector<uint8_t> shifted(kFrameSize, 0x00);
  std::memcpy(shifted.data() + 5, kFramePrefix, kFramePrefixSize);
  EXPECT_EQ(FindFramePrefix(shifted), 5);

  // First byte of the prefix occurring earlier without the rest is skipped.
  std::vector<uint8_t> decoy(kFrameSize, 0x00);
  decoy[3] = kFramePrefix[0];
  std::memcpy(decoy.data() + 100, kFramePrefix, kFramePrefixSize);
  EXPECT_EQ(FindFramePrefix(decoy), 100);

  std::vector<uint8_t> tail(kFrameSize, 0x00);
  tail[kFrameSize - 10] = kFramePrefix[0];
  EXPECT_EQ(FindFramePrefix(tail), static_cast<long>(kFrameSize - 10));

  std::vector<uint8_t> none(kFrameSize, 0x00);
  EXPECT_EQ(FindFramePrefix(none), -1);
  EXPECT_EQ(FindFramePrefix({}), -1);
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// An independent implementation opens the frames of one sealer, the first
// as the later ones (same IV, same MAC key every time): the openssl command
// line decrypts each block and computes the HMAC found in it.
TEST(FrameSeal, OpensslCommandOpensEveryFrameOfOneSealer) {
  testing::TempRoot root;
  ExecOptions host;
  host.resolve_in_root = false;
  host.capture_output = true;
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no openssl command";
  const LinkKeys& keys = DefaultLinkKeys();
  FrameSealer sealer(keys);
  const std::string in = root.dir() + "/frame.bin", out = root.dir() + "/plain.bin",
                    macced = root.dir() + "/macced.bin";
  for (uint8_t seed : {3, 4, 5}) {
    const auto record = SampleRecord(seed);
    std::vector<uint8_t> frame(kFrameSize);
    ASSERT_EQ(sealer.Seal(record.data(), frame.data()), SealResult::kOk);
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.data() + kFramePrefixSize), kBlockSize);
    ExecResult r;
    ASSERT_EQ(Exec({"/usr/bin/openssl", "enc", "-d", "-aes-128-cbc", "-nopad", "-K",
                    Hex(keys.aes_key.data(), 16), "-iv", Hex(keys.aes_iv.data(), 16), "-in", in, "-out", out},
                   &r, host),
              0)
        << r.output;
    std::ifstream plain(out, std::ios::binary);
    std::vector<uint8_t> block(kBlockSize);
    plain.read(reinterpret_cast<char*>(block.data()), kBlockSize);
    ASSERT_EQ(plain.gcount(), static_cast<std::streamsize>(kBlockSize)) << int{seed};
    EXPECT_TRUE(std::equal(record.begin(), record.end(), block.begin() + kRandomLeadIn)) << int{seed};

    std::ofstream(macced, std::ios::binary).write(reinterpret_cast<const char*>(block.data()), kMacOffset);
    ASSERT_EQ(Exec({"/usr/bin/openssl", "dgst", "-sha256", "-mac", "HMAC", "-macopt",
                    "hexkey:" + Hex(keys.mac_key.data(), kMacSize), "-r", macced},
                   &r, host),
              0)
        << r.output;
    EXPECT_EQ(r.output.substr(0, 2 * kMacSize), Hex(block.data() + kMacOffset, kMacSize)) << int{seed};
  }
}

}  // namespace
}  // namespace dyo::link

namespace dyo::link {
namespace {

class LinkKeyFile : public ::testing::Test {
 protected:
  testing::TempRoot root;
  std::string Write(const std::string& text, mode_t mode) {
    root.WriteFile(kLinkKeyFile, text);
    const std::string path = root.Path(kLinkKeyFile);
    chmod(path.c_str(), mode);
    return path;
  }
};

const char* kGoodFile =
    "aes_key=\"00112233445566778899aabbccddeeff\"\n"
    "aes_iv=\"0f0e0d0c0b0a09080706050403020100\"\n"
    "mac_key=\"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\"\n";

// Neither an absent file nor the built-in values ever stand in for the
// pair's own key, and the refusal names the fix.
TEST_F(LinkKeyFile, AbsentFileOrBuiltInKeyIsRefusedNamingTheFix) {
  const std::string path = root.Path(kLinkKeyFile);
  EXPECT_FALSE(LoadLinkKeys(path));
  EXPECT_EQ(CheckLinkKeyFile(path), KeyFault::kAbsent);
  EXPECT_NE(root.Log().find("kivodyo install"), std::string::npos) << root.Log();
  Write(LinkKeyText(DefaultLinkKeys()), 0600);
  EXPECT_FALSE(LoadLinkKeys(path));
  EXPECT_EQ(CheckLinkKeyFile(path), KeyFault::kBuiltIn);
  EXPECT_NE(root.Log().find("kivodyo pair --accept"), std::string::npos) << root.Log();
  Write(kGoodFile, 0644);
  EXPECT_EQ(CheckLinkKeyFile(path), KeyFault::kUnusable);
  Write(kGoodFile, 0600);
  EXPECT_EQ(CheckLinkKeyFile(path), KeyFault::kNone);
}

// A new key is random, round-trips through the file's text and is never the
// built-in one.
TEST_F(LinkKeyFile, NewKeysAreRandomAndRoundTripThroughTheFileText) {
  const auto a = NewLinkKeys(), b = NewLinkKeys();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(SameKeys(*a, *b));
  EXPECT_FALSE(SameKeys(*a, DefaultLinkKeys()));
  const auto back = LoadLinkKeys(Write(LinkKeyText(*a), 0600));
  ASSERT_TRUE(back);
  EXPECT_TRUE(SameKeys(*a, *back));
}

// The node's keys are taken up once a refused file is replaced by a good
// one (a key handed over while the process runs).
TEST_F(LinkKeyFile, NodeKeysAreTakenUpOnceTheFileIsMended) {
  EXPECT_FALSE(NodeLinkKeys());
  EXPECT_FALSE(NodeLinkKeys());
  Write(kGoodFile, 0600);
  const auto keys = NodeLinkKeys();
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->aes_key[15], 0xff);
}

TEST_F(LinkKeyFile, ReadsRootOnlyFile) {
  const auto keys = LoadLinkKeys(Write(kGoodFile, 0600));
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->aes_key[0], 0x00);
  EXPECT_EQ(keys->aes_key[15], 0xff);
  EXPECT_EQ(keys->aes_iv[0], 0x0f);
  EXPECT_EQ(keys->mac_key[31], 0x1f);
}

TEST_F(LinkKeyFile, RefusesExposedMalformedOrOddFiles) {
  EXPECT_FALSE(LoadLinkKeys(Write(kGoodFile, 0644)));
  EXPECT_FALSE(LoadLinkKeys(Write(kGoodFile, 0660)));
  struct Case {
    const char* text;
  } bad[] = {
      {"aes_key=00112233445566778899aabbccddeeff\naes_iv=0f0e0d0c0b0a09080706050403020100\n"},  // no mac
      {"aes_key=0011\naes_iv=0f0e0d0c0b0a09080706050403020100\nmac_key=00\n"},                  // short
      {"aes_key=zz112233445566778899aabbccddeeff\naes_iv=0f0e0d0c0b0a09080706050403020100\n"
       "mac_key=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n"},  // not hex
  };
  for (const auto& c : bad) EXPECT_FALSE(LoadLinkKeys(Write(c.text, 0600))) << c.text;
  // A symlink in place of the file is refused, not followed.
  const std::string path = root.Path(kLinkKeyFile);
  unlink(path.c_str());
  root.WriteFile("/elsewhere", kGoodFile);
  chmod(root.Path("/elsewhere").c_str(), 0600);
  ASSERT_EQ(symlink(root.Path("/elsewhere").c_str(), path.c_str()), 0);
  EXPECT_FALSE(LoadLinkKeys(path));
  EXPECT_NE(root.Log().find("Cannot open link key file"), std::string::npos);
}

}  // namespace
}  // namespace dyo::link
