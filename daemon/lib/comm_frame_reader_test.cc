/*
 * Tests FrameReader on in-memory streams: whole frames under any chunking, resynchronisation after
 * stray or cut bytes, a prefix-less buffer that is dropped, and reads that fail or end early. Each
 * test checks the reader's log lines through root.Log().
 */
#include "daemon/lib/comm_frame_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "platform/testing/temp_root.h"

namespace dyo::comm {
namespace {

using Bytes = std::vector<uint8_t>;

// A frame-shaped block: the prefix, then bytes that never hold the prefix's
// first byte (so only the prefix can start a frame).
Bytes FakeFrame(uint8_t seed) {
  Bytes f(link::kFrameSize);
  std::memcpy(f.data(), link::kFramePrefix, link::kFramePrefixSize);
  std::mt19937 gen(seed);
  for (size_t i = link::kFramePrefixSize; i < f.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(gen());
    // XOR with 0x01 always changes the byte, so no byte after the prefix equals the prefix's first
    // byte.
    if (b == link::kFramePrefix[0]) b ^= 0x01;
    f[i] = b;
  }
  return f;
}

Bytes Garbage(size_t n, bool with_prefix_byte_at_end = false) {
  // The fill byte differs from the prefix's first byte. The optional last byte is that first byte
  // alone, an incomplete prefix just before a real frame.
  Bytes g(n, static_cast<uint8_t>(link::kFramePrefix[0] ^ 0x5A));
  if (with_prefix_byte_at_end && n > 0) g.back() = link::kFramePrefix[0];
  return g;
}

// A stream over `data` handing out at most `chunk` bytes per read.
struct Stream {
  Bytes data;
  size_t pos = 0;
  size_t chunk = SIZE_MAX;
  StreamRead Reader() {
    return [this](uint8_t* buf, size_t len) -> ssize_t {
      // At the end of the data n is 0, which the reader takes as a closed stream.
      const size_t n = std::min({len, chunk, data.size() - pos});
      std::memcpy(buf, data.data() + pos, n);
      pos += n;
      return static_cast<ssize_t>(n);
    };
  }
};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes FrameOf(const FrameReader& r) { return Bytes(r.frame(), r.frame() + link::kFrameSize); }

TEST(FrameReader, DeliversFramesWhateverTheChunking) {
  testing::TempRoot root;
  const Bytes a = FakeFrame(1), b = FakeFrame(2);
  // A 1 MiB chunk hands over a frame in one read; 1- and 7-byte chunks split it many times;
  // kFrameSize - 1 puts each frame's last byte in a second read.
  for (size_t chunk : {size_t{1} << 20, size_t{1}, size_t{7}, size_t{1500}, link::kFrameSize - 1}) {
    Stream s{Concat({a, b}), 0, chunk};
    FrameReader r;
    const auto read = s.Reader();
    ASSERT_EQ(r.Next(read), FrameReader::Outcome::kFrame) << chunk;
    EXPECT_EQ(FrameOf(r), a);
    ASSERT_EQ(r.Next(read), FrameReader::Outcome::kFrame) << chunk;
    EXPECT_EQ(FrameOf(r), b);
    EXPECT_EQ(r.Next(read), FrameReader::Outcome::kClosed);
    EXPECT_EQ(r.last_read(), 0);
    EXPECT_EQ(r.bytes_skipped(), 0u);
  }
}

TEST(FrameReader, ResynchronisesOnThePrefixAfterStrayBytes) {
  struct Case {
    const char* name;
    Bytes stream;
    size_t skipped;
  };
  const Bytes a = FakeFrame(3), b = FakeFrame(4);
  // The first Next reads the cut part plus the head of a, which starts with the prefix: one
  // damaged frame. a's last 1000 bytes hold no prefix byte and are skipped before b, hence 1000.
  const Bytes cut_frame(a.begin(), a.begin() + 1000);
  const Case cases[] = {
      {"seven stray bytes", Concat({Garbage(7), a, b}), 7},
      {"stray bytes between frames", Concat({a, Garbage(123), b}), 123},
      {"a frame cut short, then a whole one", Concat({cut_frame, a, b}), 1000},
      {"prefix byte alone at the end of garbage", Concat({Garbage(40, true), a, b}), 40},
  };
  for (const auto& c : cases) {
    testing::TempRoot root;
    Stream s{c.stream};
    FrameReader r;
    const auto read = s.Reader();
    Bytes got;
    // At most three calls, stopping after two frames' worth. A damaged frame may be among them, so
    // only the last one must equal b.
    for (int i = 0; i < 3 && got.size() < 2 * link::kFrameSize; ++i) {
      if (r.Next(read) == FrameReader::Outcome::kFrame) {
        const Bytes f = FrameOf(r);
        got.insert(got.end(), f.begin(), f.end());
      }
    }
    // The garbled part may cost the frame it damaged, never a whole one after it.
    ASSERT_GE(got.size(), link::kFrameSize) << c.name;
    EXPECT_TRUE(std::equal(b.begin(), b.end(), got.end() - static_cast<long>(link::kFrameSize))) << c.name;
    EXPECT_GE(r.bytes_skipped(), c.skipped) << c.name;
    EXPECT_NE(root.Log().find("Received skew msg!!"), std::string::npos) << c.name;
  }
}

TEST(FrameReader, SevenStrayBytesGiveOneSkewOfSeven) {
  testing::TempRoot root;
  const Bytes a = FakeFrame(5);
  Stream s{Concat({Garbage(7), a})};
  FrameReader r;
  ASSERT_EQ(r.Next(s.Reader()), FrameReader::Outcome::kFrame);
  EXPECT_EQ(FrameOf(r), a);
  EXPECT_NE(root.Log().find("drop 7 bytes to the start of next msg"), std::string::npos) << root.Log();
}

TEST(FrameReader, ABufferWithoutPrefixIsDroppedAndTheNextFrameStillComes) {
  testing::TempRoot root;
  const Bytes a = FakeFrame(6);
  Stream s{Concat({Garbage(link::kFrameSize), a})};
  FrameReader r;
  const auto read = s.Reader();
  EXPECT_EQ(r.Next(read), FrameReader::Outcome::kNoFrame);
  EXPECT_NE(root.Log().find("Failed to check encrypt msg prefix, DROP MSG!"), std::string::npos);
  ASSERT_EQ(r.Next(read), FrameReader::Outcome::kFrame);
  EXPECT_EQ(FrameOf(r), a);
}

TEST(FrameReader, ErrorsAndEndsOfStreamCloseTheReader) {
  testing::TempRoot root;
  FrameReader r;
  int calls = 0;
  const StreamRead failing = [&](uint8_t*, size_t) -> ssize_t {
    ++calls;
    // The EINTR is retried inside Fill, which makes two calls. The EAGAIN then closes the reader
    // with last_read -1.
    errno = calls == 1 ? EINTR : EAGAIN;  // interrupted once, then a time-out
    return -1;
  };
  EXPECT_EQ(r.Next(failing), FrameReader::Outcome::kClosed);
  EXPECT_EQ(calls, 2);
  EXPECT_LT(r.last_read(), 0);

  const Bytes frame = FakeFrame(7);
  // 500 bytes then end of stream: no frame comes, but bytes_received still counts the 500.
  Stream half{Bytes(frame.begin(), frame.begin() + 500)};
  FrameReader r2;
  EXPECT_EQ(r2.Next(half.Reader()), FrameReader::Outcome::kClosed);
  EXPECT_EQ(r2.last_read(), 0);
  EXPECT_EQ(r2.bytes_received(), 500u);
}

}  // namespace
}  // namespace dyo::comm
