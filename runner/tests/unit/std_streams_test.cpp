#include "runner/system/std_streams.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace runner {
namespace {

// Standard output and standard error both sent to one file for the test's span, as `> file 2>&1`
// does.
class OneFileForBothStreams : public testing::Test {
 protected:
  void SetUp() override {
    (void)stream_flush(StdStream::out);
    std::fflush(stdout);
    std::fflush(stderr);
    char name[] = "/tmp/std_streams_testXXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    path_ = name;
    ::close(fd);
    const int file = ::open(name, O_WRONLY | O_APPEND);
    ASSERT_GE(file, 0);
    saved_out_ = ::dup(STDOUT_FILENO);
    saved_err_ = ::dup(STDERR_FILENO);
    ::dup2(file, STDOUT_FILENO);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
  }
  void TearDown() override {
    (void)stream_flush(StdStream::out);
    ::dup2(saved_out_, STDOUT_FILENO);
    ::dup2(saved_err_, STDERR_FILENO);
    ::close(saved_out_);
    ::close(saved_err_);
    ::unlink(path_.c_str());
  }
  std::string contents() const {
    std::string bytes;
    if (std::FILE* file = std::fopen(path_.c_str(), "rb")) {
      char buffer[4096];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        bytes.append(buffer, got);
      }
      std::fclose(file);
    }
    return bytes;
  }

 private:
  std::string path_;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

// A regular file is line-buffered as a pipe is: each line is in the file once it ends, in order
// with what reaches the descriptor directly and with standard error.
TEST_F(OneFileForBothStreams, EachLineReachesTheFileWhenItEnds) {
  ASSERT_TRUE(stream_write(StdStream::out, "one\ntwo").ok());
  EXPECT_EQ(contents(), "one\n");
  ASSERT_EQ(::write(STDOUT_FILENO, "raw\n", 4), 4);
  ASSERT_TRUE(stream_write(StdStream::err, "error\n").ok());
  ASSERT_TRUE(stream_write(StdStream::out, " three\n").ok());
  EXPECT_EQ(contents(), "one\nraw\nerror\ntwo three\n");
}

TEST_F(OneFileForBothStreams, LargeWritesGoOutWholeAndInOrder) {
  const std::string small = "small\n";
  const std::string large = std::string(100 * 1024, 'x') + "\n";
  ASSERT_TRUE(stream_write(StdStream::out, small).ok());
  ASSERT_TRUE(stream_write(StdStream::out, large).ok());
  EXPECT_EQ(contents(), small + large);
  ASSERT_TRUE(stream_write(StdStream::out, small).ok());
  ASSERT_TRUE(stream_flush(StdStream::out).ok());
  EXPECT_EQ(contents(), small + large + small);
}

TEST(StdStreamsDeathTest, ALineIsInTheFileWhenTheProcessThenExits) {
  char name[] = "/tmp/std_streams_exitXXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EXIT(
      {
        // Standard output into a regular file; the process ends at once after the line.
        const int file = ::open(name, O_WRONLY | O_APPEND);
        ::dup2(file, STDOUT_FILENO);
        (void)stream_write(StdStream::out, "written before the end\n");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::string bytes;
  if (std::FILE* file = std::fopen(name, "rb")) {
    char buffer[64];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
      bytes.append(buffer, got);
    }
    std::fclose(file);
  }
  ::unlink(name);
  EXPECT_EQ(bytes, "written before the end\n");
}

}  // namespace
}  // namespace runner
#endif
