// Stack backtraces on POSIX hosts: the frames from backtrace(), named by libdw when the system
// has it, by dladdr otherwise.
//
// libdw is not linked: the first backtrace loads libdw.so.1 with dlopen, so the runner and the
// programs that link it keep no dependency on elfutils, and a machine without it still gets the
// module and offset of every frame (and the names of exported functions). With libdw the frames
// carry the names of every function in the symbol table and the file and line of the debug
// information, when the program was built with it.

#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "runner/platform/platform.hpp"
#include "runner/platform/posix/host.hpp"

// Not under AddressSanitizer: the LeakSanitizer of LLVM 14 misreads the thread-local storage of
// a library loaded with dlopen, as libdw would be, and aborts the process at its exit.
#if defined(__SANITIZE_ADDRESS__)
#define DORVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DORVANE_ADDRESS_SANITIZER 1
#endif
#endif

#if __has_include(<elfutils/libdwfl.h>) && !defined(DORVANE_ADDRESS_SANITIZER)
#include <elfutils/libdwfl.h>
#define DORVANE_HAVE_LIBDWFL 1
#endif

namespace runner::platform {
namespace {

template <typename T>
std::uintptr_t address_of(T* pointer) {
  return reinterpret_cast<std::uintptr_t>(pointer);
}

#ifdef DORVANE_HAVE_LIBDWFL
// The functions of libdw the lookups use.
struct Libdw {
  decltype(&::dwfl_begin) begin = nullptr;
  decltype(&::dwfl_end) end = nullptr;
  decltype(&::dwfl_linux_proc_report) linux_proc_report = nullptr;
  decltype(&::dwfl_report_end) report_end = nullptr;
  decltype(&::dwfl_linux_proc_find_elf) linux_proc_find_elf = nullptr;
  decltype(&::dwfl_standard_find_debuginfo) standard_find_debuginfo = nullptr;
  decltype(&::dwfl_addrmodule) addrmodule = nullptr;
  decltype(&::dwfl_module_addrname) module_addrname = nullptr;
  decltype(&::dwfl_module_getsrc) module_getsrc = nullptr;
  decltype(&::dwfl_lineinfo) lineinfo = nullptr;
  decltype(&::dwfl_module_info) module_info = nullptr;
  decltype(&::dwfl_module_nextcu) module_nextcu = nullptr;
  decltype(&::dwarf_haspc) haspc = nullptr;
  decltype(&::dwarf_getsrc_die) getsrc_die = nullptr;
  decltype(&::dwarf_linesrc) linesrc = nullptr;
  decltype(&::dwarf_lineno) lineno = nullptr;
};

template <typename F>
bool load(void* library, const char* name, F& function) {
  void* symbol = ::dlsym(library, name);
  static_assert(sizeof(symbol) == sizeof(function));
  std::memcpy(&function, &symbol, sizeof(function));
  return symbol != nullptr;
}

// Loaded once; null when the system has no libdw.so.1. Never freed: backtraces may be taken
// until the process ends.
const Libdw* libdw() {
  static const Libdw* const loaded = []() -> const Libdw* {
    void* library = ::dlopen("libdw.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      return nullptr;
    }
    auto* dw = new Libdw;
    const bool complete =
        load(library, "dwfl_begin", dw->begin) && load(library, "dwfl_end", dw->end) &&
        load(library, "dwfl_linux_proc_report", dw->linux_proc_report) &&
        load(library, "dwfl_report_end", dw->report_end) &&
        load(library, "dwfl_linux_proc_find_elf", dw->linux_proc_find_elf) &&
        load(library, "dwfl_standard_find_debuginfo", dw->standard_find_debuginfo) &&
        load(library, "dwfl_addrmodule", dw->addrmodule) &&
        load(library, "dwfl_module_addrname", dw->module_addrname) &&
        load(library, "dwfl_module_getsrc", dw->module_getsrc) &&
        load(library, "dwfl_lineinfo", dw->lineinfo) &&
        load(library, "dwfl_module_info", dw->module_info) &&
        load(library, "dwfl_module_nextcu", dw->module_nextcu) &&
        load(library, "dwarf_haspc", dw->haspc) &&
        load(library, "dwarf_getsrc_die", dw->getsrc_die) &&
        load(library, "dwarf_linesrc", dw->linesrc) && load(library, "dwarf_lineno", dw->lineno);
    if (!complete) {
      delete dw;
      ::dlclose(library);
      return nullptr;
    }
    return dw;
  }();
  return loaded;
}

// A session over the modules of the running process, reported afresh.
Dwfl* open_session(const Libdw& dw) {
  static const Dwfl_Callbacks callbacks = {dw.linux_proc_find_elf, dw.standard_find_debuginfo,
                                           nullptr, nullptr};
  Dwfl* session = dw.begin(&callbacks);
  if (session == nullptr) {
    return nullptr;
  }
  if (dw.linux_proc_report(session, ::getpid()) != 0 ||
      dw.report_end(session, nullptr, nullptr) != 0) {
    dw.end(session);
    return nullptr;
  }
  return session;
}

// The file and line of an address that libdw's own lookup did not find: it finds compilation
// units through .debug_aranges, which Clang does not write unless asked, so the units are
// searched one by one instead.
void describe_line_without_aranges(const Libdw& dw, Dwfl_Module* module, Dwarf_Addr address,
                                   StackFrame& frame) {
  Dwarf_Addr bias = 0;
  for (Dwarf_Die* unit = dw.module_nextcu(module, nullptr, &bias); unit != nullptr;
       unit = dw.module_nextcu(module, unit, &bias)) {
    if (dw.haspc(unit, address - bias) != 1) {
      continue;
    }
    Dwarf_Line* line = dw.getsrc_die(unit, address - bias);
    int number = 0;
    const char* file = line == nullptr ? nullptr : dw.linesrc(line, nullptr, nullptr);
    if (file != nullptr && dw.lineno(line, &number) == 0) {
      frame.file = file;
      frame.line = number > 0 ? static_cast<std::uint32_t>(number) : 0;
    }
    return;
  }
}

// Names the frames. The session is kept for later backtraces (reading the debug information is
// what costs), and opened again once when a frame lies in no module it knows: a library loaded
// since. The caller holds the lock.
void describe_with_libdw(const Libdw& dw, std::vector<StackFrame>& frames,
                         const std::vector<std::uintptr_t>& lookups) {
  static Dwfl* session = nullptr;
  bool reopened = false;
  if (session == nullptr) {
    session = open_session(dw);
    reopened = true;
  }
  if (session == nullptr) {
    return;
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    StackFrame& frame = frames[i];
    const Dwarf_Addr address = lookups[i];
    Dwfl_Module* module = dw.addrmodule(session, address);
    if (module == nullptr && !reopened) {
      dw.end(session);
      session = open_session(dw);
      reopened = true;
      if (session == nullptr) {
        return;
      }
      module = dw.addrmodule(session, address);
    }
    if (module == nullptr) {
      continue;
    }
    Dwarf_Addr start = 0;
    if (const char* name =
            dw.module_info(module, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr)) {
      frame.module = name;
      frame.offset = frame.address - start;
    }
    if (const char* name = dw.module_addrname(module, address)) {
      frame.function = name;
    }
    if (Dwfl_Line* line = dw.module_getsrc(module, address)) {
      int number = 0;
      if (const char* file = dw.lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr)) {
        frame.file = file;
        frame.line = number > 0 ? static_cast<std::uint32_t>(number) : 0;
      }
    } else {
      describe_line_without_aranges(dw, module, address, frame);
    }
  }
}
#endif

}  // namespace

std::vector<StackFrame> stack_backtrace(std::size_t skip, std::size_t max_frames) {
  // Room for this function's frame, those inside backtrace() and the skipped ones.
  std::vector<void*> raw(max_frames + skip + 4);
  const int count = ::backtrace(raw.data(), static_cast<int>(raw.size()));
  // The frames begin at the caller's: found by the address this function returns to, since
  // the frames inside backtrace() itself vary (a sanitizer's interceptor adds one).
  std::size_t first = 1;
  void* const caller = __builtin_return_address(0);
  for (std::size_t i = 0; i < static_cast<std::size_t>(count < 0 ? 0 : count); ++i) {
    if (raw[i] == caller) {
      first = i;
      break;
    }
  }
  const std::size_t end =
      std::min(static_cast<std::size_t>(count < 0 ? 0 : count), first + skip + max_frames);
  if (first + skip >= end) {
    return {};
  }
  return describe_addresses(
      std::vector<void*>(raw.begin() + static_cast<std::ptrdiff_t>(first + skip),
                         raw.begin() + static_cast<std::ptrdiff_t>(end)));
}

std::vector<StackFrame> describe_addresses(const std::vector<void*>& raw, bool first_is_exact) {
  std::vector<StackFrame> frames;
  // A return address points after its call, possibly past the end of the calling function; the
  // lookups use the byte before it. An interrupted instruction's own address is looked up as it
  // is: the byte before the first instruction of a function is another function's.
  std::vector<std::uintptr_t> lookups;
  for (void* const address : raw) {
    StackFrame frame;
    frame.address = address_of(address);
    const bool exact = first_is_exact && frames.empty();
    const std::uintptr_t lookup = frame.address == 0 || exact ? frame.address : frame.address - 1;
    Dl_info info{};
    if (::dladdr(address, &info) != 0) {
      if (info.dli_fname != nullptr) {
        frame.module = info.dli_fname;
        frame.offset = frame.address - address_of(info.dli_fbase);
      }
      if (info.dli_sname != nullptr) {
        frame.function = info.dli_sname;
      }
    }
    frames.push_back(std::move(frame));
    lookups.push_back(lookup);
  }
#ifdef DORVANE_HAVE_LIBDWFL
  static std::mutex mutex;  // libdw's sessions are not shared between threads
  const std::lock_guard lock(mutex);
  if (const Libdw* dw = libdw()) {
    describe_with_libdw(*dw, frames, lookups);
  }
#endif
  return frames;
}

}  // namespace runner::platform
