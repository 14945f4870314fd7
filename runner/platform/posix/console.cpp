// The console on POSIX: the terminal check; the pipe name and text attributes are Windows'.

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "runner/platform/platform.hpp"

namespace runner::platform {

bool stdout_is_console() {
  return ::isatty(STDOUT_FILENO) == 1;
}

std::optional<std::u16string> stdout_pipe_name() {
  return std::nullopt;
}

std::optional<std::uint16_t> console_text_attributes() {
  return std::nullopt;
}

void set_console_text_attributes(std::uint16_t) {}

}  // namespace runner::platform
