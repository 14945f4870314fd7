// What write_log_line costs per call, beside floors measured with raw POSIX calls in the same
// process: the log writer's algorithm step by step, one system call each (create the directory,
// read the active log's metadata, open it for appending, write the line, write the line feed,
// close); and the calls the writer itself makes (the directory opened and held, its entries
// found from it, one writev), without and with a lock on the directory, so that the cost of the
// lock a caller takes to serialise its calls shows on its own line. Repetitions are interleaved and
// the median is printed; nothing here fails on time.
//
//   log_writer_bench                 the table of costs, then a short stress run
//   log_writer_bench calls N [R]     only N calls of write_log_line (R: rotate every 10 lines),
//                                    for valgrind --tool=callgrind or strace -c
//   log_writer_bench stress P L      P processes writing L lines each into one directory, each
//                                    call under the callers' flock on the directory
//
// The floor and the stress run call the operating system directly: they measure it.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "logging/log_writer.hpp"
#include "support/stress_writers.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A line of 39 bytes and its line feed: ten of them fill a log of max_bytes 400.
const std::string bench_line = "benchmark line of exactly 39 bytes ....";
constexpr std::uint64_t rotate_bytes = 400;
constexpr std::uint64_t rotate_max_files = 3;
constexpr std::uint64_t no_rotation = std::numeric_limits<std::uint64_t>::max();

struct Setup {
  fs::path dir;
  std::string dir_text;
  std::string active;
  bool rotate = false;
};

// ---- the floor: the algorithm's steps in raw POSIX --------------------------------------------

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

void raw_rotate(const Setup& s) {
  const auto archive = [&s](std::uint64_t n) { return s.active + "." + std::to_string(n); };
  for (std::uint64_t i = rotate_max_files - 1; i >= 1; --i) {
    const std::string source = archive(i);
    if (exists(source)) {
      const std::string destination = archive(i + 1);
      if (exists(destination)) {
        ::unlink(destination.c_str());
      }
      ::rename(source.c_str(), destination.c_str());
    }
  }
  if (exists(s.active)) {
    ::rename(s.active.c_str(), archive(1).c_str());
  }
  const std::string overflow = archive(rotate_max_files + 1);
  if (exists(overflow)) {
    ::unlink(overflow.c_str());
  }
}

void raw_steps(const Setup& s) {
  ::mkdir(s.dir_text.c_str(), 0777);
  struct stat info {};
  if (::stat(s.active.c_str(), &info) == 0 && s.rotate &&
      static_cast<std::uint64_t>(info.st_size) >= rotate_bytes) {
    raw_rotate(s);
  }
  const int fd = ::open(s.active.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  (void)!::write(fd, bench_line.data(), bench_line.size());
  (void)!::write(fd, "\n", 1);
  ::close(fd);
}

// The calls the log writer makes, in raw POSIX: the directory held open (and locked), its
// entries found from it, the line and its line feed in one writev.
bool exists_at(int dir, const char* name) {
  struct stat info {};
  return ::fstatat(dir, name, &info, 0) == 0;
}

void raw_rotate_at(int dir) {
  const auto archive = [](std::uint64_t n) { return "dorvane.log." + std::to_string(n); };
  for (std::uint64_t i = rotate_max_files - 1; i >= 1; --i) {
    const std::string source = archive(i);
    if (exists_at(dir, source.c_str())) {
      const std::string destination = archive(i + 1);
      if (exists_at(dir, destination.c_str())) {
        ::unlinkat(dir, destination.c_str(), 0);
      }
      ::renameat(dir, source.c_str(), dir, destination.c_str());
    }
  }
  if (exists_at(dir, "dorvane.log")) {
    ::renameat(dir, "dorvane.log", dir, "dorvane.log.1");
  }
  const std::string overflow = archive(rotate_max_files + 1);
  if (exists_at(dir, overflow.c_str())) {
    ::unlinkat(dir, overflow.c_str(), 0);
  }
}

void raw_held_steps(const Setup& s, bool lock) {
  const int dir = ::open(s.dir_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock) {
    ::flock(dir, LOCK_EX);
  }
  struct stat info {};
  if (::fstatat(dir, "dorvane.log", &info, 0) == 0 && s.rotate &&
      static_cast<std::uint64_t>(info.st_size) >= rotate_bytes) {
    raw_rotate_at(dir);
  }
  const int fd = ::openat(dir, "dorvane.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  iovec pieces[2] = {{const_cast<char*>(bench_line.data()), bench_line.size()},
                     {const_cast<char*>("\n"), 1}};
  (void)!::writev(fd, pieces, 2);
  ::close(fd);
  ::close(dir);
}

// ---- the log writer ---------------------------------------------------------------------------

void log_writer_call(const Setup& s) {
  const app::logging::LogConfig config{rotate_max_files, s.rotate ? rotate_bytes : no_rotation,
                                       false};
  const auto written = app::logging::write_log_line(s.dir, config, bench_line);
  if (!written) {
    std::fprintf(stderr, "write_log_line failed: %s\n", written.error().message().c_str());
    std::exit(1);
  }
}

// ---- timing -----------------------------------------------------------------------------------

Setup make_setup(const fs::path& root, const char* name, bool rotate) {
  Setup s;
  s.dir = root / name;
  s.dir_text = s.dir.string();
  s.active = (s.dir / "dorvane.log").string();
  s.rotate = rotate;
  return s;
}

void clear(const fs::path& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  fs::create_directories(dir, ignored);
}

struct Variant {
  const char* name;
  std::function<void(const Setup&)> call;
  std::vector<double> per_call_us;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Each round runs every variant for calls_per_round calls in a fresh directory of its own, in
// turn, so that drifts of the machine spread over all of them.
void measure(const fs::path& root, bool rotate, std::vector<Variant>& variants) {
  constexpr int rounds = 15;
  constexpr int calls_per_round = 2000;
  for (int round = 0; round < rounds; ++round) {
    for (auto& variant : variants) {
      const Setup s = make_setup(root, variant.name, rotate);
      clear(s.dir);
      const auto start = Clock::now();
      for (int i = 0; i < calls_per_round; ++i) {
        variant.call(s);
      }
      const std::chrono::duration<double, std::micro> elapsed = Clock::now() - start;
      variant.per_call_us.push_back(elapsed.count() / calls_per_round);
    }
  }
}

void print_table(const fs::path& root, bool rotate) {
  std::vector<Variant> variants = {
      {"steps", raw_steps, {}},
      {"held", [](const Setup& s) { raw_held_steps(s, false); }, {}},
      {"held_locked", [](const Setup& s) { raw_held_steps(s, true); }, {}},
      {"write_log_line", log_writer_call, {}},
  };
  measure(root, rotate, variants);
  const double steps = median(variants[0].per_call_us);
  const double held = median(variants[1].per_call_us);
  const double held_locked = median(variants[2].per_call_us);
  const double writer = median(variants[3].per_call_us);
  std::printf("%s\n",
              rotate ? "rotation every 10 lines, max_files 3" : "no rotation (max_bytes 2^64 - 1)");
  std::printf("  the algorithm's steps, raw POSIX          %7.2f us\n", steps);
  std::printf("  the writer's calls, raw POSIX, no lock    %7.2f us   %.3fx the steps\n", held,
              held / steps);
  std::printf("  the writer's calls, raw POSIX, with lock  %7.2f us   the lock %+.2f us\n",
              held_locked, held_locked - held);
  std::printf(
      "  write_log_line                            %7.2f us   %.3fx the steps, "
      "%.3fx without the lock's cost, %.3fx its own calls\n",
      writer, writer / steps, (writer - (held_locked - held)) / steps, writer / held_locked);
}

// ---- concurrency ------------------------------------------------------------------------------

// P processes write L lines each into one directory that rotates every 4 KiB and keeps every
// archive, each call under flock on the directory, as callers serialise their calls; afterwards
// every line must be in some file exactly once, whole.
int stress(const fs::path& root, int processes, int lines) {
  const fs::path dir = root / "stress";
  clear(dir);
  const auto start = Clock::now();
  const app::stress::Outcome outcome = app::stress::run_writers(
      dir, app::logging::LogConfig{1'000'000, 4096, false}, processes, lines);
  const std::chrono::duration<double, std::micro> elapsed = Clock::now() - start;
  std::printf(
      "stress: %d processes x %d lines, rotation every 4 KiB: %.2f us per line (with the reading "
      "back), %zu files\n"
      "  lost %d, repeated %d, glued or torn %zu, failed processes %d\n",
      processes, lines, elapsed.count() / (processes * lines), outcome.files, outcome.lost,
      outcome.repeated, outcome.foreign.size(), outcome.failed_processes);
  return outcome.lost == 0 && outcome.repeated == 0 && outcome.foreign.empty() &&
                 outcome.failed_processes == 0
             ? 0
             : 1;
}

fs::path make_root() {
  std::string pattern = (fs::temp_directory_path() / "dorvane_log_bench_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const fs::path root = make_root();
  int status = 0;
  if (!args.empty() && args[0] == "calls" && args.size() >= 2) {
    const Setup s = make_setup(root, "calls", args.size() >= 3);
    clear(s.dir);
    const long count = std::atol(args[1].c_str());
    for (long i = 0; i < count; ++i) {
      log_writer_call(s);
    }
  } else if (!args.empty() && args[0] == "stress" && args.size() >= 3) {
    status = stress(root, std::atoi(args[1].c_str()), std::atoi(args[2].c_str()));
  } else {
    print_table(root, false);
    print_table(root, true);
    status = stress(root, 10, 1000);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return status;
}
