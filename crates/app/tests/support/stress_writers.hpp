// Writers in several processes on one log directory, each call under the callers' own lock on the
// directory (flock on the directory itself), as callers that serialise their calls do; then a
// count of what became of each line. POSIX only; for the log writer's tests and its benchmark.

#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "logging/log_writer.hpp"

namespace app::stress {

inline std::string line(int process, int number) {
  return "process " + std::to_string(process) + " writes line " + std::to_string(number) +
         " with some padding to make it longer";
}

struct Outcome {
  int failed_processes = 0;          // a call failed, or the process did not exit with 0
  int lost = 0;                      // lines in no file
  int repeated = 0;                  // extra copies of lines
  std::vector<std::string> foreign;  // glued or torn lines (a file's unterminated end counts)
  std::size_t files = 0;
};

// processes children write lines each into dir, then every file of dir is read.
inline Outcome run_writers(const std::filesystem::path& dir, const logging::LogConfig& config,
                           int processes, int lines) {
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t child = ::fork();
    if (child == 0) {
      int failed = 0;
      for (int n = 0; n < lines; ++n) {
        const int held = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        failed += held >= 0 && ::flock(held, LOCK_EX) == 0 &&
                          logging::write_log_line(dir, config, line(p, n)).ok()
                      ? 0
                      : 1;
        ::close(held);
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  Outcome outcome;
  for (const pid_t child : children) {
    int status = 0;
    const bool exited = child > 0 && ::waitpid(child, &status, 0) == child;
    outcome.failed_processes += exited && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
  }

  std::map<std::string, int> seen;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    ++outcome.files;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t begin = 0;
    while (begin < text.size()) {
      const std::size_t end = text.find('\n', begin);
      if (end == std::string::npos) {
        outcome.foreign.push_back(text.substr(begin));
        break;
      }
      ++seen[text.substr(begin, end - begin)];
      begin = end + 1;
    }
  }
  for (int p = 0; p < processes; ++p) {
    for (int n = 0; n < lines; ++n) {
      const auto found = seen.find(line(p, n));
      if (found == seen.end()) {
        ++outcome.lost;
      } else {
        outcome.repeated += found->second - 1;
        seen.erase(found);
      }
    }
  }
  for (const auto& [text, count] : seen) {
    outcome.foreign.insert(outcome.foreign.end(), static_cast<std::size_t>(count), text);
  }
  return outcome;
}

}  // namespace app::stress
