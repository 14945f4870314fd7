// The output region: a worker's tests writing into memory shared with the parent, the parent
// reading it (also once the worker is gone), blocks given back and used again, and the pipe when
// there is no region or no room in it.

#include "runner/supervise/output_region.hpp"

#include "runner/text/text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace runner {
namespace {

std::shared_ptr<platform::SharedMemory> make_region(std::size_t size) {
  auto made = platform::SharedMemory::create(size, size);
  EXPECT_TRUE(made.ok()) << (made ? "" : made.error().message());
  return made ? std::shared_ptr<platform::SharedMemory>(std::move(*made)) : nullptr;
}

// What the parent learns from the worker's messages, per test id.
struct Parent {
  std::mutex mutex;
  MessageReader reader;
  std::map<std::uint64_t, std::vector<OutputBlock>> blocks;
  std::map<std::uint64_t, std::string> piped;

  WorkerOutput::Send sender() {
    return [this](std::string_view message) {
      std::lock_guard lock(mutex);
      reader.feed(message);
      while (auto got = reader.next()) {
        if (got->kind == MessageKind::block) {
          blocks[got->id].push_back(got->block);
        } else if (got->kind == MessageKind::output) {
          piped[got->id] += got->bytes;
        }
      }
      return true;
    };
  }
};

std::string text_of(std::size_t size, char seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    text[i] = static_cast<char>(seed + static_cast<char>(i % 23));
  }
  return text;
}

TEST(OutputRegion, TwoTestsWritingAtOnceEachGetTheirOwnBytesInOrder) {
  const auto region = make_region(std::size_t{64} << 20);
  ASSERT_NE(region, nullptr);
  Parent parent;
  WorkerOutput output(region, parent.sender());
  std::string expected[2];
  std::vector<std::thread> writers;
  for (std::uint64_t id = 0; id < 2; ++id) {
    // Pieces of growing size: within a block, across blocks, past the largest block.
    for (std::size_t size = 1; size < (std::size_t{6} << 20); size = size * 3 + 1) {
      expected[id] += text_of(size, static_cast<char>('a' + id));
    }
    writers.emplace_back([&output, id] {
      const auto bytes = output.open(id + 1);
      for (std::size_t size = 1; size < (std::size_t{6} << 20); size = size * 3 + 1) {
        bytes->append(text_of(size, static_cast<char>('a' + id)));
      }
    });
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  for (std::uint64_t id = 0; id < 2; ++id) {
    EXPECT_TRUE(output.finish(id + 1, true));
    const CapturedOutput read = take_output_blocks(region, parent.blocks[id]);
    EXPECT_EQ(read.size(), expected[id].size());
    EXPECT_TRUE(read == expected[id]) << "test " << id;
    // Blocks grow: a test that prints megabytes is told in few messages.
    EXPECT_LT(parent.blocks[id].size(), 20u);
    EXPECT_TRUE(parent.piped[id].empty());
  }
}

TEST(OutputRegion, BlocksComeBackSoChattyTestsDoNotGrowTheRegion) {
  const auto region = make_region(std::size_t{64} << 20);
  ASSERT_NE(region, nullptr);
  Parent parent;
  WorkerOutput output(region, parent.sender());
  const std::string line = text_of(20000, 'x');
  std::size_t used_after_first = 0;
  for (std::uint64_t id = 0; id < 2000; ++id) {
    output.open(id + 1)->append(line);
    // Every third test's output is wanted (a failure): the parent reads it and lets it go.
    const bool wanted = id % 3 == 0;
    EXPECT_EQ(output.finish(id + 1, wanted), wanted);
    if (wanted) {
      EXPECT_TRUE(take_output_blocks(region, parent.blocks[id]) == line);
    }
    output.results_sent();
    if (id == 9) {
      used_after_first = output.region_used();
    }
  }
  EXPECT_GT(used_after_first, 0u);
  EXPECT_EQ(output.region_used(), used_after_first);
  // What a test prints after its result is dropped, as the parent would drop it.
  const auto late = output.open(5000);
  EXPECT_FALSE(output.finish(5000, true));  // printed nothing
  late->append("late");
  EXPECT_TRUE(parent.piped.empty());
}

TEST(OutputRegion, AReportedOutputHoldsItsBlocksUntilItIsReleased) {
  const auto region = make_region(std::size_t{16} << 20);
  ASSERT_NE(region, nullptr);
  Parent parent;
  WorkerOutput output(region, parent.sender());
  output.open(1)->append(text_of(std::size_t{3} << 20, 'p'));
  ASSERT_TRUE(output.finish(1, true));
  std::optional<CapturedOutput> reported = take_output_blocks(region, parent.blocks[0]);
  const std::size_t used = output.region_used();
  CapturedOutput copy = *reported;  // a report keeps one, the summary another
  reported.reset();
  output.open(2)->append(text_of(std::size_t{3} << 20, 'q'));
  EXPECT_GT(output.region_used(), used) << "a block still reported was used again";
  EXPECT_TRUE(copy == text_of(std::size_t{3} << 20, 'p'));
  copy.clear();
  output.finish(2, false);
  output.results_sent();
  const std::size_t grown = output.region_used();
  output.open(3)->append(text_of(std::size_t{3} << 20, 'r'));
  EXPECT_EQ(output.region_used(), grown) << "released blocks were not used again";
}

TEST(OutputRegion, WithoutARegionOrRoomInItTheBytesGoThroughThePipe) {
  struct Case {
    const char* what;
    std::size_t region_size;  // 0: none
    std::size_t printed;
  };
  for (const Case& c : {Case{"no region", 0, 100000},
                        Case{"a full region", std::size_t{4} << 20, std::size_t{9} << 20}}) {
    const auto region = c.region_size == 0 ? nullptr : make_region(c.region_size);
    Parent parent;
    WorkerOutput output(region, parent.sender());
    const std::string printed = text_of(c.printed, 'f');
    const auto bytes = output.open(1);
    for (std::size_t at = 0; at < printed.size(); at += 65536) {
      bytes->append(std::string_view(printed).substr(at, 65536));
    }
    const bool lent = output.finish(1, true);
    EXPECT_EQ(lent, region != nullptr) << c.what;
    EXPECT_FALSE(parent.piped[0].empty()) << c.what;
    // The parent's view: what the region holds, then what came through the pipe.
    CapturedOutput read;
    if (lent) {
      read = take_output_blocks(region, parent.blocks[0]);
    }
    read.append(std::move(parent.piped[0]));
    EXPECT_TRUE(read == printed) << c.what;
  }
  // A region the system cannot make is no region.
  EXPECT_FALSE(platform::SharedMemory::create(std::size_t{1} << 20, std::size_t{2} << 20).ok());
}

TEST(OutputRegion, BlocksOutsideTheRegionGiveNothing) {
  const auto region = make_region(std::size_t{1} << 20);
  ASSERT_NE(region, nullptr);
  const std::vector<OutputBlock> bogus{
      {region->size(), 4096}, {0, region->size() + 4096}, {4, 4096}, {0, kOutputBlockHeader}};
  for (const OutputBlock& block : bogus) {
    read_ahead_block(*region, block);  // left alone
  }
  EXPECT_TRUE(take_output_blocks(region, bogus).empty());
}

#ifndef _WIN32
TEST(OutputRegion, TheParentReadsWhatADeadWorkerWrote) {
  const auto region = make_region(std::size_t{32} << 20);
  ASSERT_NE(region, nullptr);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const std::string printed = text_of(std::size_t{5} << 20, 'w');
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_ends[0]);
    WorkerOutput output(region, [&pipe_ends](std::string_view message) {
      return ::write(pipe_ends[1], message.data(), message.size()) ==
             static_cast<ssize_t>(message.size());
    });
    const auto bytes = output.open(8);
    for (std::size_t at = 0; at < printed.size(); at += 100000) {
      bytes->append(std::string_view(printed).substr(at, 100000));
    }
    ::_exit(0);  // dies without a result
  }
  ::close(pipe_ends[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  Parent parent;
  const WorkerOutput::Send feed = parent.sender();
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof(buffer))) > 0;) {
    feed(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  ::close(pipe_ends[0]);
  // Read ahead, as a report of passing tests' output does, or not: the same bytes.
  EXPECT_TRUE(take_output_blocks(region, parent.blocks[7]) == printed);
  for (const OutputBlock& block : parent.blocks[7]) {
    read_ahead_block(*region, block);
  }
  EXPECT_TRUE(take_output_blocks(region, parent.blocks[7]) == printed);
}
#endif

// Read ahead in blocks cut anywhere, the clean start is whole, valid UTF-8 without the note, and
// it is all of the bytes when they are clean.
TEST(CheckedOutput, TheCleanStartIsValidAndHasNoNoteWhereverTheBlocksAreCut) {
  const std::string_view note = "NOTE=on";
  const std::string inputs[] = {
      "plain ascii text, longer than the note",
      "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80 end",
      "valid, then \xFF and more",
      "valid, then a cut sequence \xE2\x82",
      "before NOTE=on after",
      "\xC3\xA9NOTE=on",
  };
  for (const std::string& input : inputs) {
    const bool clean = is_valid_utf8(input) && input.find(note) == std::string::npos;
    for (std::size_t i = 0; i <= input.size(); ++i) {
      for (std::size_t j = i; j <= input.size(); ++j) {
        CheckedOutput checked(note);
        checked.add(std::string_view(input).substr(0, i));
        checked.add(std::string_view(input).substr(i, j - i));
        checked.add(std::string_view(input).substr(j));
        SCOPED_TRACE(input + " cut at " + std::to_string(i) + " and " + std::to_string(j));
        EXPECT_LE(checked.size(), valid_utf8_prefix(input));
        EXPECT_EQ(input.substr(0, checked.size()).find(note), std::string::npos);
        if (clean) {
          EXPECT_EQ(checked.size(), input.size());
        }
      }
    }
  }
}

TEST(CheckedOutput, TheNoteIsFoundAfterTheBytesSearchedAlready) {
  CapturedOutput output("a long first piece, then NO");
  output.append_held("TE=on", nullptr);
  const struct {
    std::size_t searched;
    bool found;
  } cases[] = {
      {0, true},
      {25, true},                 // where the note starts
      {output.size() - 1, true},  // the note ends after them
      {output.size(), false},     // the note is inside them
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_holds(output, "NOTE=on", c.searched), c.found) << c.searched;
  }
  EXPECT_FALSE(output_holds(output, "NOTE=off"));
}

}  // namespace
}  // namespace runner
