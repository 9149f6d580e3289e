/*
 * Computes the POSIX cksum value with a lookup table. Update runs bytes through Feed and counts
 * them, and Final then feeds that count and complements the result. CksumOf and CksumFile each run
 * one Cksum over a string or over a whole file.
 */
#include "updater/bootpart/cksum.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/unique_fd.h"

namespace dyo::bootpart {
namespace {

// CRC-32 with polynomial 0x04C11DB7, most significant bit first.
constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  // Entry i is byte i placed in the top eight bits and reduced over eight shift steps, so Feed
  // handles a whole byte with one lookup.
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04C11DB7u : c << 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

uint32_t Feed(uint32_t crc, const unsigned char* p, size_t n) {
  // The running value's top byte, combined with the input byte, selects the entry. Update starts
  // from 0, with no preset value.
  for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ kTable[((crc >> 24) ^ p[i]) & 0xFF];
  return crc;
}

}  // namespace

void Cksum::Update(const void* data, size_t size) {
  crc_ = Feed(crc_, static_cast<const unsigned char*>(data), size);
  size_ += size;
}

uint32_t Cksum::Final() const {
  // The length follows the data, least significant byte first, without
  // trailing zero bytes.
  uint32_t crc = crc_;
  // Example: size 256 feeds 0x00 and then 0x01, while size 0 feeds nothing. Final is const, so
  // Update may continue afterwards.
  for (uint64_t len = size_; len != 0; len >>= 8) {
    const unsigned char b = static_cast<unsigned char>(len & 0xFF);
    crc = Feed(crc, &b, 1);
  }
  return ~crc;
}

uint32_t CksumOf(std::string_view bytes) {
  Cksum c;
  c.Update(bytes.data(), bytes.size());
  return c.Final();
}

bool CksumFile(const std::string& path, uint32_t* crc, uint64_t* size) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  Cksum c;
  char buf[65536];
  for (;;) {
    // Retries on EINTR. A read error returns false and leaves *crc and *size untouched.
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    c.Update(buf, static_cast<size_t>(n));
  }
  *crc = c.Final();
  *size = c.size();
  return true;
}

}  // namespace dyo::bootpart
