// The least a one-test process can cost, without the runner: a C++ program that writes one line
// to standard output, as a report does, and then, by its argument,
//   line         does nothing more;
//   copy         forks a copy that tells it that it started (a byte through a pipe);
//   copy-thread  forks a copy that runs one empty thread to its end first, as a worker runs a test.
// The program ends once the byte is in: it waits for no process, as the runner does not wait for a
// worker that is done. run_benchmarks.py holds these against GoogleTest's one-test process.

#include <pthread.h>
#include <unistd.h>

#include <iostream>
#include <string_view>

namespace {

void* empty_body(void*) {
  return nullptr;
}

void run_one_thread() {
  pthread_t thread;
  if (::pthread_create(&thread, nullptr, &empty_body, nullptr) == 0) {
    ::pthread_join(thread, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "line";
  std::cout << "test result: ok\n" << std::flush;
  if (mode == "line") {
    return 0;
  }
  int ends[2];
  if (::pipe(ends) != 0) {
    return 1;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    return 1;
  }
  if (pid == 0) {
    if (mode == "copy-thread") {
      run_one_thread();
    }
    const char byte = 'r';
    (void)!::write(ends[1], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  const bool told = ::read(ends[0], &byte, 1) == 1;
  return told ? 0 : 1;
}
