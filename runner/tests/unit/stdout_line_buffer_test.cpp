// POSIX only: what of the runner's standard output reaches descriptor 1 before a flush. The
// descriptor is pointed at a pipe for the duration of one sequence of writes.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runner/system/std_streams.hpp"

namespace runner {
namespace {

// The bytes descriptor 1 received while the pieces were written, and then after a flush.
struct Reached {
  std::string before_flush;
  std::string after_flush;
};

std::string drain_pipe(int reader) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(reader, chunk, sizeof chunk);
    if (got <= 0) {
      return bytes;
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

Reached write_pieces(const std::vector<std::string>& pieces) {
  EXPECT_TRUE(stream_flush(StdStream::out).ok());
  std::fflush(stdout);
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_NONBLOCK), 0);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(ends[1], STDOUT_FILENO);
  bool all_written = true;
  for (const std::string& piece : pieces) {
    all_written = stream_write(StdStream::out, piece).ok() && all_written;
  }
  Reached reached;
  reached.before_flush = drain_pipe(ends[0]);
  const bool flushed = stream_flush(StdStream::out).ok();
  reached.after_flush = drain_pipe(ends[0]);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_TRUE(all_written);
  EXPECT_TRUE(flushed);
  return reached;
}

TEST(StdoutLineBuffer, WritesUpToTheLastLineFeedAndKeepsTheRestForTheFlush) {
  const struct {
    std::vector<std::string> pieces;
    std::string before_flush;
    std::string after_flush;
  } cases[] = {
      {{"no", " line", " feed"}, "", "no line feed"},
      {{"a", "b", "c\nd", "e"}, "abc\n", "de"},
      {{"x\ny\n", "z"}, "x\ny\n", "z"},
      {{"one\ntwo\nthr", "ee\nfo", "ur"}, "one\ntwo\nthree\n", "four"},
      {{"held", "", "\n"}, "held\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.pieces));
    const Reached reached = write_pieces(c.pieces);
    EXPECT_EQ(reached.before_flush, c.before_flush);
    EXPECT_EQ(reached.after_flush, c.after_flush);
  }
}

}  // namespace
}  // namespace runner
