// The boot images' check value: the POSIX CRC-32 that "/usr/bin/cksum"
// prints. One routine for the writer of checksum files, the verifier and the
// boot-time check, so they always agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dyo::bootpart {

// Streaming POSIX cksum: feed the bytes, then Final() folds in the length.
class Cksum {
 public:
  void Update(const void* data, size_t size);
  uint32_t Final() const;
  uint64_t size() const { return size_; }

 private:
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
};

// The check value of a byte string.
uint32_t CksumOf(std::string_view bytes);

// The check value and length of the file at `path` (a real path, not
// root-resolved). False when it cannot be read.
bool CksumFile(const std::string& path, uint32_t* crc, uint64_t* size);

}  // namespace dyo::bootpart
