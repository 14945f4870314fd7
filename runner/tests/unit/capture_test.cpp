/*
 * Checks how printed text is stored, which buffer receives it, and what becomes of it when the
 * program terminates. Each thread has its own current buffer, set by install_capture and used by
 * print; after install_stream_dispatch, std::cout and std::cerr follow it too. Tests that install
 * a buffer on the main thread have to leave none behind, or later output would land in it.
 */
#include "runner/execution/capture.hpp"

#include <gtest/gtest.h>

#include "support/matchers.hpp"

#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runner/execution/failure.hpp"

namespace runner {
namespace {

using testing_support::is_ok;

TEST(CapturedOutput, AppendsAcrossChunksWithoutLosingOrReorderingBytes) {
  CapturedOutput output;
  std::string expected;
  // Pieces of every size up to past the largest chunk, so appends fill chunks and cross them.
  for (std::size_t size : {1u, 255u, 256u, 1000u, 70000u, 1100000u, 3u}) {
    // The sizes give seven different letters (1 gives b, 255 gives v, 256 gives w), so swapped or
    // lost pieces change the text and not just its length.
    const std::string piece(size, static_cast<char>('a' + size % 26));
    output.append(piece);
    expected += piece;
  }
  EXPECT_EQ(output.size(), expected.size());
  EXPECT_EQ(output.str(), expected);
  EXPECT_TRUE(output == expected);
  // The pieces add up to 1,171,515 bytes, more than one chunk of at most 1 MiB can hold.
  EXPECT_GT(output.pieces().size(), 1u);
  for (const std::string_view piece : output.pieces()) {
    EXPECT_FALSE(piece.empty());
    EXPECT_LE(piece.size(), 1024u * 1024u);
  }
  EXPECT_FALSE(output == expected + "x");
  EXPECT_TRUE(CapturedOutput().empty());
  EXPECT_TRUE(CapturedOutput("") == "");
}

TEST(Capture, TakeMovesTheBytesOutAndLaterPrintsStartAfresh) {
  CaptureBuffer buffer;
  buffer.append("first");
  const CapturedOutput taken = buffer.take();
  buffer.append("late");
  EXPECT_EQ(taken, "first");
  EXPECT_EQ(buffer.contents(), "late");
}

TEST(Capture, InstallReturnsThePreviousBufferAndPrintFollowsIt) {
  const auto outer = std::make_shared<CaptureBuffer>();
  const auto inner = std::make_shared<CaptureBuffer>();
  EXPECT_EQ(install_capture(outer), nullptr);
  ASSERT_TRUE(is_ok(print("to outer ")));
  // The previous buffer is handed back so that a caller can restore it afterwards, which is what
  // makes nested captures possible.
  EXPECT_EQ(install_capture(inner), outer);
  ASSERT_TRUE(is_ok(print("to inner", StdStream::err)));
  EXPECT_EQ(install_capture(nullptr), inner);
  EXPECT_EQ(current_capture(), nullptr);
  EXPECT_EQ(outer->contents(), "to outer ");
  EXPECT_EQ(inner->contents(), "to inner");
}

TEST(Capture, StandardStreamsFromManyThreadsReachEachThreadsOwnBuffer) {
  install_stream_dispatch();
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::shared_ptr<CaptureBuffer>> buffers;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    buffers.push_back(std::make_shared<CaptureBuffer>());
    // The thread gets its own shared pointer, copied before it starts, so it does not touch the
    // vector while the main thread is still adding to it.
    threads.emplace_back([t, buffer = buffers.back()] {
      // Has to run inside the new thread, because installing a buffer affects the calling thread
      // only.
      install_capture(buffer);
      for (int i = 0; i < kLines; ++i) {
        std::cout << "thread " << t << " line " << i << '\n';
        std::cerr << "err " << t << "\n";
        std::cout.write("w", 1);
        std::cout << std::flush;
      }
      install_capture(nullptr);
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    std::string expected;
    for (int i = 0; i < kLines; ++i) {
      expected += "thread " + std::to_string(t) + " line " + std::to_string(i) + "\nerr " +
                  std::to_string(t) + "\nw";
    }
    // Text for std::cout and std::cerr has to interleave in the order written. If either stream
    // held its text back, the err line would be out of place; if threads shared state, other
    // threads' lines would appear.
    EXPECT_EQ(buffers[static_cast<std::size_t>(t)]->contents(), expected) << "thread " << t;
  }
}

TEST(Capture, UncapturedStandardOutputReachesTheStream) {
  install_stream_dispatch();
  ::testing::internal::CaptureStdout();
  // This thread has no buffer installed, so the dispatching stream must pass the text, the
  // formatted number included, on to the real standard output.
  std::cout << "not captured " << 7 << '\n' << std::flush;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "not captured 7\n");
}

TEST(Capture, SpawnedThreadsInheritTheStartingThreadsBuffer) {
  install_stream_dispatch();
  const auto buffer = std::make_shared<CaptureBuffer>();
  install_capture(buffer);
  std::thread child = spawn_inheriting_capture([] {
    ASSERT_TRUE(is_ok(print("child print\n")));
    std::cout << "child cout\n";
    // Joined inside the child, so the grandchild's text is complete before the child ends and the
    // expected order is fixed.
    spawn_inheriting_capture([] { std::cerr << "grandchild\n"; }).join();
  });
  child.join();
  install_capture(nullptr);
  EXPECT_EQ(buffer->contents(), "child print\nchild cout\ngrandchild\n");

  // Starts out non-null, so a null value afterwards proves that the child ran and found no buffer
  // to inherit.
  CaptureHandle seen_by_child = buffer;
  spawn_inheriting_capture([&seen_by_child] { seen_by_child = current_capture(); }).join();
  EXPECT_EQ(seen_by_child, nullptr);
}

TEST(Capture, BeforeTerminationTheCaptureGoesToStandardOutputThenTheNotice) {
  const auto buffer = std::make_shared<CaptureBuffer>();
  buffer->append("printed before the end\n");
  install_capture(buffer);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  write_out_capture_before_termination("it ends here");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(current_capture(), nullptr);
  EXPECT_EQ(out, "printed before the end\n");
  // The text in the parentheses varies from run to run, so the notice is checked in two parts
  // around it; rfind with position 0 matches only at the very start.
  EXPECT_EQ(err.rfind("\nthread 'main' (", 0), 0u) << err;
  EXPECT_NE(err.find(") terminated:\nit ends here\n"), std::string::npos) << err;
}

// Ends the process, so it may only be called inside a death test. Terminating from within the
// catch block keeps the exception current, which lets the handler report its type and message; the
// other path has none to report.
void terminate_while_capturing(bool with_exception) {
  install_terminate_handler();
  install_capture(std::make_shared<CaptureBuffer>());
  std::cout << "captured line\n";
  if (!with_exception) {
    std::terminate();
  }
  try {
    throw std::runtime_error("kaput");
  } catch (...) {
    std::terminate();
  }
}

TEST(CaptureDeathTest, TerminateHandlerDescribesTheFailureAndAborts) {
  // The threadsafe style starts the test binary again for each death check and runs this test up
  // to that statement, so the child does not inherit threads or buffers from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  install_stream_dispatch();
  EXPECT_DEATH(terminate_while_capturing(true),
               "terminated:\nexception of type std::runtime_error: kaput\n");
  EXPECT_DEATH(terminate_while_capturing(false),
               "terminated:\nterminate called without an active exception\n");
}

}  // namespace
}  // namespace runner
