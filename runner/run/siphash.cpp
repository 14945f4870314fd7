// SipHash-1-3: one compression round per 8-byte word, three finalization rounds.
#include "runner/run/siphash.hpp"

#include <bit>

namespace runner {
namespace {

// Working copy of the hasher's four words. Additions wrap modulo 2^64, and the order of the steps
// in round is part of the hash.
struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  // The word goes into v3 before the round and into v0 after it; both are needed for the standard
  // value.
  void compress(std::uint64_t word) {
    v3 ^= word;
    round();
    v0 ^= word;
  }
};

}  // namespace

SipHasher13::SipHasher13(std::uint64_t key0, std::uint64_t key1)
    : v0_(key0 ^ 0x736f6d6570736575u),
      v1_(key1 ^ 0x646f72616e646f6du),
      v2_(key0 ^ 0x6c7967656e657261u),
      v3_(key1 ^ 0x7465646279746573u) {}

void SipHasher13::write(std::string_view bytes) {
  State state{v0_, v1_, v2_, v3_};
  length_ += bytes.size();
  std::size_t i = 0;
  const auto take_byte = [&] {
    // The cast through unsigned char stops a byte of 0x80 or more from sign-extending over the
    // higher bytes.
    tail_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i++]))
             << (8 * tail_length_);
    if (++tail_length_ == 8) {
      state.compress(tail_);
      tail_ = 0;
      tail_length_ = 0;
    }
  };
  // Complete a pending word first, then whole words straight from the input.
  while (tail_length_ != 0 && i < bytes.size()) {
    take_byte();
  }
  // Here either no bytes are pending or the input is used up. With 3 pending and 14 new bytes, 5
  // complete the word, 8 go in here and 1 stays pending.
  for (; bytes.size() - i >= 8; i += 8) {
    std::uint64_t word = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    }
    state.compress(word);
  }
  while (i < bytes.size()) {
    take_byte();
  }
  v0_ = state.v0;
  v1_ = state.v1;
  v2_ = state.v2;
  v3_ = state.v3;
}

// Shifting the bytes out gives the same hash on hosts of either byte order.
void SipHasher13::write_u64(std::uint64_t value) {
  char bytes[8];
  for (char& b : bytes) {
    b = static_cast<char>(value & 0xFFu);
    value >>= 8;
  }
  write(std::string_view(bytes, sizeof(bytes)));
}

std::uint64_t SipHasher13::finish() const {
  State state{v0_, v1_, v2_, v3_};
  // The last word carries the pending bytes and, in its top byte, the length modulo 256.
  const std::uint64_t last = tail_ | (length_ << 56);
  state.compress(last);
  state.v2 ^= 0xFFu;
  state.round();
  state.round();
  state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::uint64_t siphash13(std::string_view bytes) {
  SipHasher13 hasher;
  hasher.write(bytes);
  return hasher.finish();
}

}  // namespace runner
