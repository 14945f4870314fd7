// Signals on Linux: the signal a worker gets when its parent ends.

#include <sys/prctl.h>

#include "runner/platform/posix/system.hpp"

namespace runner::platform {

void signal_on_parent_end(int signal) {
  (void)::prctl(PR_SET_PDEATHSIG, signal);
}

}  // namespace runner::platform
