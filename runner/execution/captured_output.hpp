#pragma once
// CapturedOutput: the bytes a test printed while its output was captured, held in chunks that
// are filled in place and never moved, so that neither capturing nor handing the output on to the
// driver and the reports copies it: a test that prints 100 MiB costs 100 MiB, once.

#include <cstddef>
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
  void clear() { *this = CapturedOutput(); }

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  // The bytes in order, in pieces of up to about 1 MiB; no piece is empty.
  const std::vector<std::string>& pieces() const { return chunks_; }
  // All bytes in one string: a copy.
  std::string str() const;

  bool operator==(std::string_view bytes) const;
  bool operator==(const std::string& bytes) const { return *this == std::string_view(bytes); }
  bool operator==(const char* bytes) const { return *this == std::string_view(bytes); }
  bool operator==(const CapturedOutput& other) const {
    return *this == std::string_view(other.str());
  }
  friend std::ostream& operator<<(std::ostream& out, const CapturedOutput& output) {
    for (const std::string& piece : output.chunks_) {
      out << piece;
    }
    return out;
  }

 private:
  std::vector<std::string> chunks_;
  std::size_t size_ = 0;
};

}  // namespace runner
