// Sealing and opening one peer-link frame, beside raw AES-128-CBC over the
// same 32768-byte block (the cipher alone, without random lead-in and MAC).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "messaging/frame_seal.h"

namespace {

using namespace dyo::link;

// The record is i*31 cut to a byte, giving a fixed non-uniform plaintext; byte 9, for example, is
// 279 mod 256 = 23.
std::vector<uint8_t> Record() {
  std::vector<uint8_t> r(kRecordSize);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i * 31);
  return r;
}

void BM_SealFrame(benchmark::State& state) {
  const auto record = Record();
  std::vector<uint8_t> frame(kFrameSize);
  for (auto _ : state) {
    if (SealFrame(DefaultLinkKeys(), record.data(), frame.data()) != SealResult::kOk)
      state.SkipWithError("seal");
    benchmark::DoNotOptimize(frame.data());
  }
  // Throughput counts kBlockSize bytes per iteration, the same figure the raw cipher row uses, so
  // all rows compare bytes per second directly even though a frame holds more than the block.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlockSize));
}
BENCHMARK(BM_SealFrame);

void BM_OpenFrame(benchmark::State& state) {
  const auto record = Record();
  std::vector<uint8_t> frame(kFrameSize), out(kRecordSize);
  // One frame is sealed before the loop and opened again on every iteration, so OpenFrame must
  // accept the same frame repeatedly; a failed seal here shows up only as "open" errors.
  SealFrame(DefaultLinkKeys(), record.data(), frame.data());
  for (auto _ : state) {
    if (OpenFrame(DefaultLinkKeys(), frame.data(), out.data()) != SealResult::kOk)
      state.SkipWithError("open");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlockSize));
}
BENCHMARK(BM_OpenFrame);

// AES-128-CBC without padding over 32768 bytes; arg 1 encrypts, 0 decrypts.
void BM_RawAes128Cbc(benchmark::State& state) {
  const bool encrypt = state.range(0) == 1;
  // Input 0x5A bytes; the 16 spare output bytes leave the one block of headroom OpenSSL allows
  // EVP_CipherUpdate to write beyond the input length.
  std::vector<uint8_t> in(kBlockSize, 0x5A), out(kBlockSize + 16);
  const auto& keys = DefaultLinkKeys();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n = 0, m = 0;
    // The context is re-initialised each pass with the same key and IV, so every iteration starts
    // a fresh CBC chain; with padding off the input must be whole 16-byte blocks, which 32768 is.
    if (EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, keys.aes_key.data(), keys.aes_iv.data(),
                          encrypt) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 ||
        EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx, out.data() + n, &m) != 1)
      state.SkipWithError("cipher");
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlockSize));
}
BENCHMARK(BM_RawAes128Cbc)->Arg(1)->Arg(0);

}  // namespace
