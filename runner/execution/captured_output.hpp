#pragma once
// CapturedOutput: the bytes a test printed while its output was captured, held in chunks that
// are filled in place and never moved, so that neither capturing nor handing the output on to the
// driver and the reports copies it: a test that prints 100 MiB costs 100 MiB, once. A chunk may
// also be bytes held elsewhere (memory a worker shares with its parent), kept readable for as
// long as an output refers to them.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

class CapturedOutput {
 public:
  CapturedOutput() = default;
  // The bytes as one chunk (a failure's note, the runner's own tests).
  CapturedOutput(std::string_view bytes) { append(bytes); }  // NOLINT(google-explicit-constructor)
  CapturedOutput(const std::string& bytes)                   // NOLINT(google-explicit-constructor)
      : CapturedOutput(std::string_view(bytes)) {}
  CapturedOutput(std::string&& bytes);  // NOLINT(google-explicit-constructor)
  CapturedOutput(const char* bytes)     // NOLINT(google-explicit-constructor)
      : CapturedOutput(std::string_view(bytes)) {}

  void append(std::string_view bytes);
  // The same; a large piece becomes a chunk of its own without a copy.
  void append(std::string&& bytes);
  void append(const std::string& bytes) { append(std::string_view(bytes)); }
  void append(const char* bytes) { append(std::string_view(bytes)); }
  // Other's bytes after these; its chunks are moved, not copied.
  void append(CapturedOutput&& other);
  // Bytes held elsewhere, without a copy: the keeper keeps them readable, and is released with
  // the last output (or copy of one) that refers to it.
  void append_held(std::string_view bytes, std::shared_ptr<const void> keeper);
  void clear() { *this = CapturedOutput(); }

  // How many of the first bytes are known to be whole, valid UTF-8 sequences (at most size()), so
  // that a report need not look at them again; 0 when nothing is known. Appending keeps it.
  std::size_t valid_utf8_prefix() const { return valid_prefix_; }
  void set_valid_utf8_prefix(std::size_t size) { valid_prefix_ = std::min(size, size_); }

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  // The bytes in order, in pieces of up to a few MiB; no piece is empty.
  std::vector<std::string_view> pieces() const;
  // All bytes in one string: a copy.
  std::string str() const;

  bool operator==(std::string_view bytes) const;
  bool operator==(const std::string& bytes) const { return *this == std::string_view(bytes); }
  bool operator==(const char* bytes) const { return *this == std::string_view(bytes); }
  bool operator==(const CapturedOutput& other) const {
    return *this == std::string_view(other.str());
  }
  friend std::ostream& operator<<(std::ostream& out, const CapturedOutput& output) {
    for (const Chunk& chunk : output.chunks_) {
      out << chunk.view();
    }
    return out;
  }

 private:
  struct Chunk {
    std::string owned;
    std::string_view held;  // bytes held elsewhere, when owned is empty
    std::string_view view() const { return held.empty() ? std::string_view(owned) : held; }
  };

  std::vector<Chunk> chunks_;
  std::vector<std::shared_ptr<const void>> keepers_;
  std::size_t size_ = 0;
  std::size_t valid_prefix_ = 0;
};

}  // namespace runner
