// Stack backtraces on Windows: the frames from CaptureStackBackTrace, named by DbgHelp (a system
// DLL) as far as its symbol handler finds names, files and lines for them, and otherwise by
// their module and offset.

// windows.h (through host.hpp) comes before dbghelp.h, which needs its types.
#include "runner/platform/windows/host.hpp"
// clang-format off
#include <dbghelp.h>
// clang-format on

#include <array>
#include <mutex>

namespace runner::platform {
namespace {

template <typename T>
std::uintptr_t address_of(T* pointer) {
  return reinterpret_cast<std::uintptr_t>(pointer);
}

// The module that holds the address: its path and the address's offset in it.
void describe_module(void* address, StackFrame& frame) {
  HMODULE module = nullptr;
  if (::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module) == 0) {
    return;
  }
  if (frame.address < address_of(module)) {
    return;
  }
  std::array<wchar_t, MAX_PATH> path{};
  const DWORD length = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
  if (length > 0 && length < path.size()) {
    frame.module = narrow(path.data(), length);
  }
  frame.offset = frame.address - address_of(module);
}

// The symbol handler of the process, started at the first backtrace. Its calls are not safe
// from several threads at once; the caller holds the lock.
bool symbols_ready() {
  static const bool ready = [] {
    ::SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    return ::SymInitializeW(::GetCurrentProcess(), nullptr, TRUE) != FALSE;
  }();
  return ready;
}

void describe_symbol(DWORD64 lookup, StackFrame& frame) {
  const HANDLE process = ::GetCurrentProcess();
  constexpr std::size_t name_length = 512;
  struct {
    SYMBOL_INFOW info;
    std::array<wchar_t, name_length> name;
  } symbol{};
  symbol.info.SizeOfStruct = sizeof(SYMBOL_INFOW);
  symbol.info.MaxNameLen = name_length;
  DWORD64 displacement = 0;
  if (::SymFromAddrW(process, lookup, &displacement, &symbol.info) != FALSE) {
    frame.function = narrow(symbol.info.Name, symbol.info.NameLen);
  }
  IMAGEHLP_LINEW64 line{};
  line.SizeOfStruct = sizeof(line);
  DWORD line_displacement = 0;
  if (::SymGetLineFromAddrW64(process, lookup, &line_displacement, &line) != FALSE &&
      line.FileName != nullptr) {
    frame.file = narrow(line.FileName);
    frame.line = static_cast<std::uint32_t>(line.LineNumber);
  }
}

}  // namespace

std::vector<StackFrame> stack_backtrace(std::size_t skip, std::size_t max_frames) {
  std::vector<void*> raw(max_frames);
  const USHORT count = max_frames == 0 ? 0
                                       : ::CaptureStackBackTrace(static_cast<DWORD>(skip + 1),
                                                                 static_cast<DWORD>(raw.size()),
                                                                 raw.data(), nullptr);
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  const bool symbols = symbols_ready();
  std::vector<StackFrame> frames;
  for (USHORT i = 0; i < count; ++i) {
    StackFrame frame;
    frame.address = address_of(raw[i]);
    describe_module(raw[i], frame);
    if (symbols && frame.address != 0) {
      // A return address points after its call: the byte before it is inside the caller.
      describe_symbol(frame.address - 1, frame);
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace runner::platform
