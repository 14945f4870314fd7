#pragma once
// SipHash-1-3 with a 128-bit key (zero by default) and 64-bit output, fed incrementally. The
// shuffled test order is built from it, so its values must never change.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace runner {

class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t key0 = 0, std::uint64_t key1 = 0);
  // Appends bytes to the hashed input.
  void write(std::string_view bytes);
  // The eight bytes of value, least significant first.
  void write_u64(std::uint64_t value);
  // The hash of everything written so far; the hasher stays usable for further writes.
  std::uint64_t finish() const;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // pending bytes, little endian
  std::size_t tail_length_ = 0;
  std::uint64_t length_ = 0;  // bytes written so far
};

// The SipHash-1-3 value of bytes under the zero key.
std::uint64_t siphash13(std::string_view bytes);

}  // namespace runner
