// The process on POSIX: its environment, its exit, the broken-pipe signal, and the
// temporary and home directories.

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runner/platform/platform.hpp"
#include "runner/platform/posix/host.hpp"

namespace runner::platform {

std::optional<std::string> raw_env(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

void remove_env(std::string_view name) {
  const std::string key(name);
  ::unsetenv(key.c_str());
}

void exit_now(int status) {
  ::_exit(status);
}

namespace {
void on_broken_pipe(int) {}
}  // namespace

void ignore_broken_pipe_signal() {
  // A handler that does nothing rather than SIG_IGN: an ignored signal stays ignored across exec,
  // so every program a test starts would inherit it (`yes | head -n1` then never ends), while a
  // caught one goes back to the default in the new program. Either way a write to a closed pipe
  // here fails with EPIPE instead of ending the process.
  struct sigaction action {};
  action.sa_handler = &on_broken_pipe;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &action, nullptr);
}

std::string temp_dir() {
  auto dir = raw_env("TMPDIR");
  if (dir && !dir->empty()) {
    return *dir;
  }
  return "/tmp";
}

std::optional<std::string> home_dir() {
  auto home = raw_env("HOME");
  if (home && !home->empty()) {
    return home;
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}
}  // namespace runner::platform
