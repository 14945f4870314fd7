#!/usr/bin/env bash
# Runs each fuzz target for a bounded time from its seed corpus and fails when one finds a crash,
# a leak or a timeout. Build first: cmake --preset fuzz && cmake --build build-fuzz -j 4
#
#   runner/fuzz/run_fuzzers.sh [BUILD_DIR [SECONDS]]     (defaults: build-fuzz, 30)
#
# New corpus entries go to a temporary directory that is removed afterwards; a failing input is
# kept as BUILD_DIR/runner/fuzz/<target>-crash-... for reproduction (run the target on that file).
set -euo pipefail

build=${1:-build-fuzz}
seconds=${2:-30}
fuzz_dir="$build/runner/fuzz"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
for target in terminfo_reader capability_expansion; do
  executable="$fuzz_dir/fuzz_$target"
  if [ ! -x "$executable" ]; then
    echo "missing $executable: build the fuzz preset first" >&2
    exit 2
  fi
  mkdir -p "$work/$target"
  echo "== fuzz_$target for ${seconds}s =="
  if ! "$executable" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$fuzz_dir/fuzz_$target-" \
      "$work/$target" "$fuzz_dir/seeds/$target"; then
    echo "fuzz_$target failed; see the input saved under $fuzz_dir" >&2
    status=1
  fi
done
exit "$status"
