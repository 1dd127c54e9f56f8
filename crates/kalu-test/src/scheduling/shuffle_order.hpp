// The shuffled order of a run, and the SipHash it is derived from.
//
// The permutation depends only on the seed and the sequence of selected
// names, so a printed seed reproduces the order of a run on any machine.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "scheduling/scheduled_test.hpp"

namespace kalu_test {

// Streaming SipHash-c-d with a 128-bit key and a 64-bit result. Integers
// are fed as 8-byte little-endian values; a hash is the same however its
// input is split into writes.
template <int CompressionRounds, int FinalizationRounds>
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t key0 = 0, std::uint64_t key1 = 0) noexcept
      : v0_(key0 ^ 0x736f6d6570736575u),
        v1_(key1 ^ 0x646f72616e646f6du),
        v2_(key0 ^ 0x6c7967656e657261u),
        v3_(key1 ^ 0x7465646279746573u) {}

  void write(std::span<const unsigned char> bytes) noexcept {
    for (unsigned char byte : bytes) write_u8(byte);
  }
  void write(std::string_view bytes) noexcept {
    for (char byte : bytes) write_u8(static_cast<unsigned char>(byte));
  }
  void write_u8(std::uint8_t value) noexcept {
    tail_ |= std::uint64_t{value} << (8 * tail_length_);
    ++length_;
    if (++tail_length_ == 8) {
      absorb(tail_);
      tail_ = 0;
      tail_length_ = 0;
    }
  }
  void write_u64(std::uint64_t value) noexcept {
    for (int i = 0; i < 8; ++i) write_u8(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  // The hash of everything written so far; the hasher stays usable.
  std::uint64_t finish() const noexcept {
    SipHasher last = *this;
    last.absorb(last.tail_ | (last.length_ << 56));
    last.v2_ ^= 0xff;
    for (int i = 0; i < FinalizationRounds; ++i) last.round();
    return last.v0_ ^ last.v1_ ^ last.v2_ ^ last.v3_;
  }

 private:
  void absorb(std::uint64_t word) noexcept {
    v3_ ^= word;
    for (int i = 0; i < CompressionRounds; ++i) round();
    v0_ ^= word;
  }
  void round() noexcept {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;       // pending bytes, the first in the low byte
  std::size_t tail_length_ = 0;  // 0..7
  std::uint64_t length_ = 0;     // bytes written in total; only its low byte is used
};

using SipHasher13 = SipHasher<1, 3>;

// Permutes `tests` in place by the seed and their names.
void shuffle_order(std::uint64_t seed, std::span<ScheduledTest> tests);

}  // namespace kalu_test
