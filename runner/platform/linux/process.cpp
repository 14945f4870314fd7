// The process on Linux: its arguments, as the C library hands them to the program's initialisers,
// or else as the kernel keeps them in /proc.

#include <cstdlib>
#include <string>
#include <vector>

#include "runner/platform/platform.hpp"

namespace runner::platform {
namespace {

// The argument vector as the process started with it: a copy of the array of pointers, so that a
// program that rearranges its argv does not change what is read, as /proc would not see it.
int initial_count = -1;
char** initial_arguments = nullptr;

#ifdef __GLIBC__
// The C library calls the functions of .init_array with the program's arguments before main. Read
// from here, a run's arguments cost no file in /proc (an open, a read and a close of a file the
// kernel builds from the process's memory, at every start).
void keep_initial_arguments(int argc, char** argv, char**) {
  if (argc < 0 || argv == nullptr) {
    return;
  }
  auto** copy =
      static_cast<char**>(std::malloc(sizeof(char*) * (static_cast<std::size_t>(argc) + 1)));
  if (copy == nullptr) {
    return;
  }
  for (int i = 0; i < argc; ++i) {
    copy[i] = argv[i];
  }
  copy[argc] = nullptr;
  initial_arguments = copy;
  initial_count = argc;
}

using Initialiser = void (*)(int, char**, char**);
[[gnu::used,
  gnu::section(".init_array")]] constinit const Initialiser keep_initial_arguments_entry =
    &keep_initial_arguments;
#endif

std::vector<std::string> arguments_from_proc() {
  std::vector<std::string> args;
  auto cmdline = open_file("/proc/self/cmdline", OpenMode::read);
  if (!cmdline) {
    return args;
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const auto got = (*cmdline)->read(buffer, sizeof buffer);
    if (!got || *got == 0) {
      break;
    }
    bytes.append(buffer, *got);
  }
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) {
      end = bytes.size();
    }
    args.emplace_back(bytes, start, end - start);
    start = end + 1;
  }
  return args;
}

}  // namespace

std::vector<std::string> process_arguments() {
  if (initial_arguments == nullptr) {
    return arguments_from_proc();
  }
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(initial_count));
  for (int i = 0; i < initial_count && initial_arguments[i] != nullptr; ++i) {
    args.emplace_back(initial_arguments[i]);
  }
  return args;
}

}  // namespace runner::platform
