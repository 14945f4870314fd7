// The console: the terminal check, the pipe name of terminal emulators, text attributes.
#include "runner/platform/windows/host.hpp"

namespace runner::platform {

// ---- console -------------------------------------------------------------------------------

bool stdout_is_console() {
  return is_console(stdout_handle());
}

std::optional<std::u16string> stdout_pipe_name() {
  const HANDLE handle = stdout_handle();
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      ::GetFileType(handle) != FILE_TYPE_PIPE) {
    return std::nullopt;
  }
  // The name follows the length field, in a buffer of 520 bytes (260 UTF-16 units); a longer
  // name does not fit and cannot be read.
  struct {
    DWORD length;
    wchar_t name[260];
  } info{};
  if (!::GetFileInformationByHandleEx(handle, FileNameInfo, &info, sizeof(info)) ||
      info.length > sizeof(info.name)) {
    return std::nullopt;
  }
  return std::u16string(reinterpret_cast<const char16_t*>(info.name),
                        info.length / sizeof(wchar_t));
}

std::optional<std::uint16_t> console_text_attributes() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(stdout_handle(), &info)) {
    return std::nullopt;
  }
  return info.wAttributes;
}

void set_console_text_attributes(std::uint16_t attributes) {
  // A standard output that is no console refuses the change; that is the expected answer.
  (void)::SetConsoleTextAttribute(stdout_handle(), attributes);
}

}  // namespace runner::platform
