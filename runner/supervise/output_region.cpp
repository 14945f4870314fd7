#include "runner/supervise/output_region.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "runner/execution/failure.hpp"
#include "runner/text/text.hpp"

namespace runner {
namespace {

// A test's first block is one page, each next one twice the last, up to the largest: a test that
// prints a line takes little, one that prints a lot is told to the parent in few messages.
constexpr std::size_t kFirstBlock = 4096;
constexpr std::size_t kLargestBlock = std::size_t{4} << 20;
constexpr std::size_t kSizeClasses = std::countr_zero(kLargestBlock / kFirstBlock) + 1;
// The memory of a free block at least this large goes back to the system; smaller ones keep it
// for their next test.
constexpr std::size_t kDiscardedBlock = std::size_t{1} << 20;
// A test's next block at least this large gets its memory ahead of its writes.
constexpr std::size_t kAllocatedAhead = std::size_t{64} << 10;

// The header: the count of bytes written (the worker stores it after the bytes), and whether the
// parent has given the block back.
std::atomic_ref<std::uint64_t> written_count(const platform::SharedMemory& region,
                                             std::uint64_t offset) {
  return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(region.data() + offset));
}
std::atomic_ref<std::uint64_t> returned_flag(const platform::SharedMemory& region,
                                             std::uint64_t offset) {
  return std::atomic_ref<std::uint64_t>(
      *reinterpret_cast<std::uint64_t*>(region.data() + offset + 8));
}

std::size_t size_class(std::size_t size) {
  return static_cast<std::size_t>(std::countr_zero(size / kFirstBlock));
}

}  // namespace

class WorkerOutput::Test final : public CaptureStore::TestBytes {
 public:
  Test(WorkerOutput& owner, std::uint64_t id) : owner_(owner), id_(id) {}

  void append(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return;
    }
    const platform::SharedMemory* region = owner_.region_.get();
    while (!bytes.empty() && !through_pipe_) {
      if (blocks_.empty() || written_ == blocks_.back().size - kOutputBlockHeader) {
        if (!next_block()) {
          break;
        }
      }
      const OutputBlock& block = blocks_.back();
      const std::size_t taken =
          std::min<std::size_t>(bytes.size(), block.size - kOutputBlockHeader - written_);
      std::memcpy(region->data() + block.offset + kOutputBlockHeader + written_, bytes.data(),
                  taken);
      written_ += taken;
      written_count(*region, block.offset).store(written_, std::memory_order_release);
      bytes.remove_prefix(taken);
    }
    if (!bytes.empty() && !closed_ && !owner_.send_(encode_output(id_, bytes))) {
      closed_ = true;
    }
  }

  // Closes the test; its blocks.
  std::vector<OutputBlock> close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    return std::move(blocks_);
  }

 private:
  // Takes the next block and names it to the parent; false when the bytes go through the pipe
  // from here on (no region, or no room in it) or nowhere (the parent is gone).
  bool next_block() {
    if (owner_.region_ == nullptr) {
      through_pipe_ = true;
      return false;
    }
    const std::size_t size = blocks_.empty()
                                 ? kFirstBlock
                                 : std::min<std::size_t>(blocks_.back().size * 2, kLargestBlock);
    const std::optional<OutputBlock> block = owner_.take_block(size);
    if (!block) {
      through_pipe_ = true;
      return false;
    }
    written_count(*owner_.region_, block->offset).store(0, std::memory_order_relaxed);
    returned_flag(*owner_.region_, block->offset).store(0, std::memory_order_relaxed);
    blocks_.push_back(*block);
    written_ = 0;
    if (!owner_.send_(encode_block(id_, *block))) {
      closed_ = true;
      return false;
    }
    return true;
  }

  WorkerOutput& owner_;
  const std::uint64_t id_;
  std::mutex mutex_;
  bool closed_ = false;
  bool through_pipe_ = false;
  std::vector<OutputBlock> blocks_;
  std::size_t written_ = 0;  // into the last block
};

// A thread that gives the block a test will take next its memory while the test fills the one
// before: a first write to a shared page without memory costs more than the copy into it, and here
// it only maps the page. Only the latest block asked for is served, and nothing waits for it; it
// holds no lock, so that a process a test forks can go on asking.
class WorkerOutput::Ahead {
 public:
  explicit Ahead(const platform::SharedMemory& region)
      : region_(region), thread_([this] { serve(); }) {}
  ~Ahead() {
    wanted_.store(kStop);
    wanted_.notify_one();
    thread_.join();
  }
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  void allocate(const OutputBlock& block) {
    // Offsets and sizes are whole multiples of the first block's size.
    wanted_.store(block.offset / kFirstBlock << 16 | block.size / kFirstBlock);
    wanted_.notify_one();
  }

 private:
  static constexpr std::uint64_t kStop = ~std::uint64_t{0};

  void serve() {
    std::uint64_t served = 0;
    for (;;) {
      wanted_.wait(served);
      served = wanted_.load();
      if (served == kStop) {
        return;
      }
      region_.allocate((served >> 16) * kFirstBlock, (served & 0xFFFF) * kFirstBlock);
    }
  }

  const platform::SharedMemory& region_;
  std::atomic<std::uint64_t> wanted_{0};
  std::thread thread_;
};

WorkerOutput::WorkerOutput(std::shared_ptr<platform::SharedMemory> region, Send send)
    : region_(std::move(region)), send_(std::move(send)), free_(kSizeClasses) {}

WorkerOutput::~WorkerOutput() = default;

std::shared_ptr<CaptureStore::TestBytes> WorkerOutput::open(std::uint64_t tag) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<Test>& test = open_[tag];
  if (test == nullptr) {
    test = std::make_shared<Test>(*this, tag - 1);
  }
  return test;
}

bool WorkerOutput::finish(std::uint64_t tag, bool wanted) {
  std::shared_ptr<Test> test;
  {
    std::lock_guard lock(mutex_);
    const auto found = open_.find(tag);
    if (found == open_.end()) {
      return false;  // it printed nothing
    }
    test = std::move(found->second);
    open_.erase(found);
  }
  std::vector<OutputBlock> blocks = test->close();
  if (blocks.empty()) {
    return false;
  }
  std::lock_guard lock(mutex_);
  std::vector<OutputBlock>& into = wanted ? lent_ : retired_;
  into.insert(into.end(), blocks.begin(), blocks.end());
  return wanted;
}

void WorkerOutput::results_sent(bool give_back) {
  std::lock_guard lock(mutex_);
  for (const OutputBlock& block : retired_) {
    if (block.size >= kDiscardedBlock) {
      kept_.push_back(block);
    } else {
      free_block(block);
    }
  }
  retired_.clear();
  if (give_back) {
    for (const OutputBlock& block : kept_) {
      free_block(block);
    }
    kept_.clear();
  }
}

std::size_t WorkerOutput::region_used() const {
  std::lock_guard lock(mutex_);
  return next_;
}

std::optional<OutputBlock> WorkerOutput::take_block(std::size_t size) {
  std::lock_guard lock(mutex_);
  std::vector<std::uint64_t>& free = free_[size_class(size)];
  if (free.empty()) {
    // The blocks the parent has given back are free again.
    std::erase_if(lent_, [this](const OutputBlock& block) {
      if (returned_flag(*region_, block.offset).load(std::memory_order_acquire) == 0) {
        return false;
      }
      free_block(block);
      return true;
    });
  }
  std::optional<OutputBlock> block;
  if (!free.empty()) {
    block = OutputBlock{free.back(), size};
    free.pop_back();
    if (size >= kDiscardedBlock) {
      (void)region_->prepare(block->offset, block->size);  // its memory went back to the system
    }
  } else if (size <= region_->size() - next_ && region_->prepare(next_, size)) {
    block = OutputBlock{next_, size};
    next_ += size;
  }
  if (block) {
    allocate_next(size);
  }
  return block;
}

void WorkerOutput::allocate_next(std::size_t size) {
  // The block taken next by the test that took one of this size, unless another test takes it
  // first.
  const std::size_t next_size = std::min(size * 2, kLargestBlock);
  if (next_size < kAllocatedAhead || !platform::SharedMemory::allocates_ahead()) {
    return;
  }
  std::optional<OutputBlock> next;
  if (const std::vector<std::uint64_t>& free = free_[size_class(next_size)]; !free.empty()) {
    next = OutputBlock{free.back(), next_size};
  } else if (next_size <= region_->size() - next_) {
    next = OutputBlock{next_, next_size};
  }
  if (next) {
    if (ahead_ == nullptr) {
      ahead_ = std::make_unique<Ahead>(*region_);
    }
    ahead_->allocate(*next);
  }
}

void WorkerOutput::free_block(const OutputBlock& block) {
  if (block.size >= kDiscardedBlock) {
    region_->discard(block.offset + kOutputBlockHeader, block.size - kOutputBlockHeader);
  }
  free_[size_class(block.size)].push_back(block.offset);
}

namespace {

// A test's blocks while the parent reports from them: given back to the worker once no output
// refers to them. The worker gives their memory back to the system as it frees them; without a
// worker, the region's end does.
class LentBlocks {
 public:
  LentBlocks(std::shared_ptr<const platform::SharedMemory> region, std::vector<OutputBlock> blocks)
      : region_(std::move(region)), blocks_(std::move(blocks)) {}
  ~LentBlocks() {
    for (const OutputBlock& block : blocks_) {
      returned_flag(*region_, block.offset).store(1, std::memory_order_release);
    }
  }
  LentBlocks(const LentBlocks&) = delete;
  LentBlocks& operator=(const LentBlocks&) = delete;

 private:
  const std::shared_ptr<const platform::SharedMemory> region_;
  const std::vector<OutputBlock> blocks_;
};

bool inside(const platform::SharedMemory& region, const OutputBlock& block) {
  return block.offset <= region.size() && block.size <= region.size() - block.offset &&
         block.size > kOutputBlockHeader && block.offset % 8 == 0;
}

// The bytes the worker says it wrote into a block inside the region, revealed here.
std::string_view written_bytes(const platform::SharedMemory& region, const OutputBlock& block) {
  const std::uint64_t written =
      std::min<std::uint64_t>(written_count(region, block.offset).load(std::memory_order_acquire),
                              block.size - kOutputBlockHeader);
  return {region.data() + block.offset + kOutputBlockHeader, static_cast<std::size_t>(written)};
}

}  // namespace

CapturedOutput take_output_blocks(const std::shared_ptr<const platform::SharedMemory>& region,
                                  std::span<const OutputBlock> blocks) {
  std::vector<OutputBlock> valid;
  for (const OutputBlock& block : blocks) {
    if (inside(*region, block)) {
      valid.push_back(block);
    }
  }
  const auto keeper = std::make_shared<const LentBlocks>(region, valid);
  CapturedOutput output;
  for (const OutputBlock& block : valid) {
    region->reveal(block.offset, block.size);
    output.append_held(written_bytes(*region, block), keeper);
  }
  return output;
}

std::string_view read_ahead_block(const platform::SharedMemory& region, const OutputBlock& block) {
  if (!inside(region, block)) {
    return {};
  }
  region.read_ahead(block.offset, block.size);
  return written_bytes(region, block);
}

namespace {

// Whether the piece holds the text. Megabytes of output are searched at a fraction of the cost of
// a plain find: memchr looks for one byte of the text that ordinary output seldom holds (an "="
// where the text has one, else its last byte), and each find is checked whole.
bool piece_holds(std::string_view piece, std::string_view text) {
  const std::size_t anchor = std::min(text.find('='), text.size() - 1);
  for (std::size_t from = anchor; from < piece.size();) {
    const void* found = std::memchr(piece.data() + from, text[anchor], piece.size() - from);
    if (found == nullptr) {
      return false;
    }
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - piece.data());
    if (piece.substr(at - anchor, text.size()) == text) {
      return true;
    }
    from = at + 1;
  }
  return false;
}

// Whether the text is across the seam of two pieces, given the last bytes of the first.
bool seam_holds(std::string_view before, std::string_view after, std::string_view text) {
  const std::size_t reach = text.size() - 1;
  std::string seam(before.substr(before.size() - std::min(before.size(), reach)));
  seam.append(after.substr(0, std::min(after.size(), reach)));
  return seam.find(text) != std::string::npos;
}

}  // namespace

bool output_holds(const CapturedOutput& output, std::string_view text, std::size_t searched) {
  if (output.empty() || text.empty()) {
    return false;  // most tests print nothing
  }
  // A find that starts this early would end inside the bytes searched.
  std::size_t skipped = searched - std::min(searched, text.size() - 1);
  std::string_view previous;
  for (std::string_view piece : output.pieces()) {
    if (skipped >= piece.size()) {
      skipped -= piece.size();
      continue;
    }
    piece.remove_prefix(skipped);
    skipped = 0;
    if (piece_holds(piece, text) || (!previous.empty() && seam_holds(previous, piece, text))) {
      return true;
    }
    previous = piece;
  }
  return false;
}

CheckedOutput::CheckedOutput(std::string_view note) : note_(note) {}

void CheckedOutput::add(std::string_view bytes) {
  if (!open_ || bytes.empty()) {
    return;
  }
  if (piece_holds(bytes, note_) || (!tail_.empty() && seam_holds(tail_, bytes, note_))) {
    open_ = false;
    return;
  }
  // A sequence the last bytes ended inside, finished by the first of these (a sequence is at most
  // four bytes long).
  const std::size_t pending = seen_ - size_;
  std::size_t from = 0;
  bool finished = true;
  if (pending > 0) {
    std::string joined = tail_.substr(tail_.size() - pending);
    joined.append(bytes.substr(0, 4));
    const std::size_t valid = valid_utf8_prefix(joined);
    if (valid < pending && joined.size() >= 4) {
      open_ = false;
      return;
    }
    // Too few bytes yet to tell: the next ones do.
    finished = valid >= pending;
    from = finished ? valid - pending : bytes.size();
  }
  if (finished) {
    size_ = seen_ + from + valid_utf8_prefix(bytes.substr(from));
  }
  seen_ += bytes.size();
  if (seen_ - size_ >= 4) {
    open_ = false;  // an invalid sequence
    return;
  }
  // The note's length but one of the last bytes: what a find across the next seam needs, and
  // the sequence the next bytes may finish.
  const std::size_t reach = std::max<std::size_t>(note_.size(), 4) - 1;
  if (bytes.size() >= reach) {
    tail_.assign(bytes.substr(bytes.size() - reach));
  } else {
    tail_.append(bytes);
    tail_.erase(0, tail_.size() - std::min(tail_.size(), reach));
  }
}

}  // namespace runner
