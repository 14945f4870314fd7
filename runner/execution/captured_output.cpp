#include "runner/execution/captured_output.hpp"

#include <algorithm>
#include <utility>

namespace runner {
namespace {

// Chunks start small, so that a test printing a line costs a small allocation, and grow to this.
constexpr std::size_t first_chunk = 256;
constexpr std::size_t largest_chunk = std::size_t{1024} * 1024;

}  // namespace

CapturedOutput::CapturedOutput(std::string&& bytes) {
  size_ = bytes.size();
  if (!bytes.empty()) {
    chunks_.push_back(std::move(bytes));
  }
}

void CapturedOutput::append(std::string_view bytes) {
  size_ += bytes.size();
  while (!bytes.empty()) {
    if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
      const std::size_t previous = chunks_.empty() ? 0 : chunks_.back().capacity();
      const std::size_t next =
          std::clamp(std::max(previous * 2, bytes.size()), first_chunk, largest_chunk);
      chunks_.emplace_back().reserve(next);
    }
    std::string& chunk = chunks_.back();
    const std::size_t taken = std::min(bytes.size(), chunk.capacity() - chunk.size());
    chunk.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
  }
}

void CapturedOutput::append(std::string&& bytes) {
  if (bytes.size() < largest_chunk / 4) {
    append(std::string_view(bytes));
    return;
  }
  size_ += bytes.size();
  chunks_.push_back(std::move(bytes));
}

std::string CapturedOutput::str() const {
  std::string bytes;
  bytes.reserve(size_);
  for (const std::string& chunk : chunks_) {
    bytes += chunk;
  }
  return bytes;
}

bool CapturedOutput::operator==(std::string_view bytes) const {
  if (bytes.size() != size_) {
    return false;
  }
  for (const std::string& chunk : chunks_) {
    if (bytes.substr(0, chunk.size()) != chunk) {
      return false;
    }
    bytes.remove_prefix(chunk.size());
  }
  return true;
}

}  // namespace runner
