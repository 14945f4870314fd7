/*
 * Appended text fills the spare capacity of the last chunk and opens another when that is used up,
 * while large strings, other outputs and held bytes join the list as whole chunks. Reading walks
 * the chunks in order. Each append keeps the running size equal to the sum of the chunks, which
 * the copying and comparing code relies on.
 */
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
    chunks_.push_back(Chunk{std::move(bytes), {}});
  }
}

void CapturedOutput::append(std::string_view bytes) {
  size_ += bytes.size();
  while (!bytes.empty()) {
    // A held chunk has no room to write into, so text after one starts a new owned chunk, with
    // growth beginning again from the smallest size.
    if (chunks_.empty() || !chunks_.back().held.empty() ||
        chunks_.back().owned.size() == chunks_.back().owned.capacity()) {
      const std::size_t previous =
          chunks_.empty() || !chunks_.back().held.empty() ? 0 : chunks_.back().owned.capacity();
      // With a 256-byte chunk holding 100 bytes, appending 200 puts 156 there and the other 44
      // into a new chunk of 512.
      const std::size_t next =
          std::clamp(std::max(previous * 2, bytes.size()), first_chunk, largest_chunk);
      chunks_.emplace_back().owned.reserve(next);
    }
    std::string& chunk = chunks_.back().owned;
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
  chunks_.push_back(Chunk{std::move(bytes), {}});
}

void CapturedOutput::append(CapturedOutput&& other) {
  if (empty()) {
    *this = std::move(other);
    return;
  }
  // Must run before the size changes: only a fully valid output can extend its prefix. 10 of 10
  // joined by 5 of 8 gives 15; 7 of 10 stays 7.
  if (valid_prefix_ == size_) {
    valid_prefix_ += other.valid_prefix_;  // these end with a whole sequence
  }
  size_ += other.size_;
  for (Chunk& chunk : other.chunks_) {
    chunks_.push_back(std::move(chunk));
  }
  keepers_.insert(keepers_.end(), other.keepers_.begin(), other.keepers_.end());
  other.clear();
}

void CapturedOutput::append_held(std::string_view bytes, std::shared_ptr<const void> keeper) {
  if (bytes.empty()) {
    return;
  }
  size_ += bytes.size();
  chunks_.push_back(Chunk{{}, bytes});
  // Consecutive pieces with the same keeper share one reference.
  if (keepers_.empty() || keepers_.back() != keeper) {
    keepers_.push_back(std::move(keeper));
  }
}

std::vector<std::string_view> CapturedOutput::pieces() const {
  std::vector<std::string_view> pieces;
  pieces.reserve(chunks_.size());
  for (const Chunk& chunk : chunks_) {
    // The views point into the chunks, so they last only while this output is neither changed nor
    // destroyed.
    pieces.push_back(chunk.view());
  }
  return pieces;
}

std::string CapturedOutput::str() const {
  std::string bytes;
  bytes.reserve(size_);
  for (const Chunk& chunk : chunks_) {
    bytes += chunk.view();
  }
  return bytes;
}

bool CapturedOutput::operator==(std::string_view bytes) const {
  if (bytes.size() != size_) {
    return false;
  }
  for (const Chunk& chunk : chunks_) {
    const std::string_view view = chunk.view();
    if (bytes.substr(0, view.size()) != view) {
      return false;
    }
    bytes.remove_prefix(view.size());
  }
  return true;
}

}  // namespace runner
