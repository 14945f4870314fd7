#pragma once
// A worker's captured output, in the region of memory it shares with its parent. The region is cut
// into blocks, each of one test at a time, that start with a header saying how many of the
// block's bytes are written. The worker hands the blocks out (WorkerOutput) and names each to the
// parent before it is written; the parent reads a test's blocks (read_output_blocks) only when it
// reports the output: after a result that lends them to it, a crash or a stop. A passing test's
// output that nobody will see never leaves the worker.
//
// Without a region, or once it is full, a test's bytes go through the events pipe as they are
// printed instead.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runner/execution/capture.hpp"
#include "runner/execution/captured_output.hpp"
#include "runner/execution/failure.hpp"
#include "runner/platform/shared_memory.hpp"
#include "runner/supervise/worker_protocol.hpp"

namespace runner {

// The bytes at a block's start that are not the test's.
inline constexpr std::size_t kOutputBlockHeader = 64;

// The worker's side: the capture store of its tests (tags are ids plus one).
class WorkerOutput final : public CaptureStore {
 public:
  // Sends one message to the parent whole, from any thread; false once it cannot.
  using Send = std::function<bool(std::string_view message)>;

  // Without a region (nullptr), every byte goes through send.
  WorkerOutput(std::shared_ptr<platform::SharedMemory> region, Send send);
  ~WorkerOutput() override;
  WorkerOutput(const WorkerOutput&) = delete;
  WorkerOutput& operator=(const WorkerOutput&) = delete;

  std::shared_ptr<TestBytes> open(std::uint64_t tag) override;

  // At the test's result, before it is sent: whether the result lends the test's blocks to the
  // parent, which wants its output (it reads them and gives them back). A test's bytes printed
  // from here on are dropped, as the parent would drop them. Blocks not lent are free again once
  // the result is out (results_sent()).
  bool finish(std::uint64_t tag, bool wanted);
  // Every result finished so far has been sent. With give_back the memory of large free blocks
  // goes back to the system; without, it waits for the next call that gives it (none at the end of
  // the job: the worker ends soon).
  void results_sent(bool give_back = true);

  // The region's bytes in use or held for reuse (for tests of the growth).
  std::size_t region_used() const;

 private:
  class Test;
  friend class Test;
  class Ahead;

  // A block of at least the size, or nothing when the region has no room.
  std::optional<OutputBlock> take_block(std::size_t size);
  // Has the block a test is likely to take after one of the size get its memory now.
  void allocate_next(std::size_t size);
  void free_block(const OutputBlock& block);

  const std::shared_ptr<platform::SharedMemory> region_;
  const Send send_;
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Test>> open_;  // by tag
  std::vector<std::vector<std::uint64_t>> free_;  // offsets of free blocks, by size class
  std::vector<OutputBlock> lent_;                 // with the parent until it gives them back
  std::vector<OutputBlock> retired_;              // free once the results are sent
  std::vector<OutputBlock> kept_;                 // free, large, their memory still held
  std::size_t next_ = 0;                          // the region's bytes never handed out start here
  std::unique_ptr<Ahead> ahead_;                  // once a test's next block is large
};

// The parent's side: the bytes written into the blocks, in order, without a copy. Once no output
// refers to them, the blocks go back to the worker. A block that is
// not inside the region gives nothing, one whose header says more than it holds gives what it
// holds.
CapturedOutput take_output_blocks(const std::shared_ptr<const platform::SharedMemory>& region,
                                  std::span<const OutputBlock> blocks);

// A block the worker has filled (it named the test's next one) of output that will be reported:
// its pages are made present here while the test goes on, so that the report does not wait for
// them. Returns the bytes written into it, as take_output_blocks() gives them; nothing for a
// block that is not inside the region, which is left alone.
std::string_view read_ahead_block(const platform::SharedMemory& region, const OutputBlock& block);

// Whether the output holds the text, also across the boundary of two pieces; its first `searched`
// bytes are known not to hold it.
bool output_holds(const CapturedOutput& output, std::string_view text, std::size_t searched = 0);

// A test's output in the region as the parent reads it ahead, block by block (for a report that
// shows it): how many of its first bytes are whole, valid UTF-8 sequences without the backtrace
// note, so that the report takes them as they are and searches only the rest.
class CheckedOutput {
 public:
  CheckedOutput() : CheckedOutput(backtrace_note()) {}
  // The same for another text than the note.
  explicit CheckedOutput(std::string_view note);

  // The bytes of the test's next block, as read_ahead_block() gives them.
  void add(std::string_view bytes);
  std::size_t size() const { return size_; }

 private:
  std::string_view note_;
  bool open_ = true;      // false once an invalid sequence or the note was met
  std::size_t size_ = 0;  // the bytes found clean
  std::size_t seen_ = 0;  // the bytes added
  std::string tail_;      // the last bytes added, for what crosses into the next ones
};

}  // namespace runner
