// POSIX only: the broken-pipe signal as the runner leaves it for the programs tests start.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runner/platform/platform.hpp"

namespace runner {
namespace {

// The SigIgn mask of a program started now, from its own /proc entry.
unsigned long long ignored_signals_of_child() {
  FILE* child = ::popen("grep '^SigIgn:' /proc/self/status", "r");
  if (child == nullptr) {
    ADD_FAILURE() << "cannot start a child";
    return 0;
  }
  char line[128] = {};
  const bool got = std::fgets(line, sizeof line, child) != nullptr;
  ::pclose(child);
  if (!got) {
    ADD_FAILURE() << "no SigIgn line";
    return 0;
  }
  return std::strtoull(line + std::string("SigIgn:").size(), nullptr, 16);
}

TEST(BrokenPipeSignal, ProgramsStartedLaterGetTheDefaultBack) {
  const struct {
    const char* before;
    void (*disposition)(int);
  } cases[] = {{"default", SIG_DFL}, {"ignored", SIG_IGN}};
  const unsigned long long pipe_bit = 1ULL << (SIGPIPE - 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    std::signal(SIGPIPE, c.disposition);
    platform::ignore_broken_pipe_signal();
    EXPECT_EQ(ignored_signals_of_child() & pipe_bit, 0U);
    // The runner itself survives the signal: raising it runs the handler, which does nothing.
    std::raise(SIGPIPE);
  }
}

}  // namespace
}  // namespace runner
