#pragma once
// Outcome kinds in the runner's unit tests: GoogleTest prints them as their names.

#include <ostream>

#include "runner/execution/outcome.hpp"

namespace runner {

// GoogleTest prints a kind that differs as its name, not as its bytes.
inline void PrintTo(TestOutcome::Kind kind, std::ostream* out) {
  switch (kind) {
    case TestOutcome::Kind::ok:
      *out << "ok";
      return;
    case TestOutcome::Kind::failed:
      *out << "failed";
      return;
    case TestOutcome::Kind::failed_with_message:
      *out << "failed_with_message";
      return;
    case TestOutcome::Kind::ignored:
      *out << "ignored";
      return;
    case TestOutcome::Kind::bench:
      *out << "bench";
      return;
    case TestOutcome::Kind::time_limit_exceeded:
      *out << "time_limit_exceeded";
      return;
  }
  *out << "kind " << static_cast<int>(kind);
}

}  // namespace runner
