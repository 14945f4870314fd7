// The process on Linux: its arguments, as the kernel keeps them in /proc.

#include <string>
#include <vector>

#include "runner/platform/platform.hpp"

namespace runner::platform {

std::vector<std::string> process_arguments() {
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

}  // namespace runner::platform
