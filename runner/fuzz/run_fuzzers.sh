#!/usr/bin/env bash
# Runs every fuzz target from its seed corpus and reports, per target, the executions, the
# coverage reached, the inputs that added coverage, and whether it found a crash, a leak or a
# timeout; fails when one did. Build first: cmake --preset fuzz && cmake --build build-fuzz
#
#   runner/fuzz/run_fuzzers.sh [BUILD_DIR [SECONDS]]       each target for SECONDS, JOBS
#                                                          targets at a time (defaults:
#                                                          build-fuzz, 30; CI)
#   runner/fuzz/run_fuzzers.sh --runs N [BUILD_DIR]        each target to N executions, JOBS
#                                                          targets at a time (make fuzz)
#
# With SECONDS, new corpus entries go to a temporary directory that is removed afterwards. With
# --runs they are kept in BUILD_DIR/runner/fuzz/corpus/<target>, so that a later run starts where
# this one ended. A failing input is kept as BUILD_DIR/runner/fuzz/fuzz_<target>-crash-... (or
# -leak-, -timeout-) for reproduction: run the target on that file.
set -euo pipefail

runs=
if [ "${1:-}" = "--runs" ]; then
  runs=$2
  shift 2
fi
build=${1:-build-fuzz}
seconds=${2:-30}
jobs=${JOBS:-$(nproc)}
fuzz_dir="$build/runner/fuzz"
targets=(terminfo_reader capability_expansion command_line quoted_form json_text xml_text)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for target in "${targets[@]}"; do
  if [ ! -x "$fuzz_dir/fuzz_$target" ]; then
    echo "missing $fuzz_dir/fuzz_$target: build the fuzz preset first" >&2
    exit 2
  fi
done

# Runs one target; its log goes to $work/<target>.log, its exit status to $work/<target>.status.
fuzz_one() {
  local target=$1 corpus limit
  if [ -n "$runs" ]; then
    corpus="$fuzz_dir/corpus/$target"
    limit=(-runs="$runs")
  else
    corpus="$work/corpus/$target"
    limit=(-max_total_time="$seconds")
  fi
  mkdir -p "$corpus" "$fuzz_dir/seeds/$target"
  local status=0
  # Standard output is not the fuzzer's: the command-line target prints help texts there.
  "$fuzz_dir/fuzz_$target" "${limit[@]}" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$fuzz_dir/fuzz_$target-" \
    "$corpus" "$fuzz_dir/seeds/$target" >/dev/null 2>"$work/$target.log" || status=$?
  echo "$status" >"$work/$target.status"
}

# One line for a target from its log: executions, coverage, corpus, result.
report() {
  local target=$1 status log executed added done_line found
  status=$(cat "$work/$target.status")
  log="$work/$target.log"
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  added=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -n 1)
  done_line=$(grep -E '^#[0-9]+[[:space:]]+(DONE|INITED)' "$log" | tail -n 1 || true)
  if [ "$status" = 0 ]; then
    found="nothing"
  else
    found=$(grep -m 1 -E '^==[0-9]+==ERROR|^SUMMARY|^ERROR: libFuzzer' "$log" || echo "exit status $status")
  fi
  printf '%-26s %10s runs  %6s new inputs  %-40s found: %s\n' "fuzz_$target" \
    "${executed:-?}" "${added:-?}" \
    "$(sed -E 's/^#[0-9]+[[:space:]]+[A-Z]+[[:space:]]+//; s/ lim:.*//' <<<"$done_line")" "$found"
}

if [ -n "$runs" ]; then
  echo "== each fuzz target to $runs executions, $jobs at a time =="
else
  echo "== each fuzz target for ${seconds}s, $jobs at a time =="
fi
# Each target is one process on one processor: JOBS of them run side by side.
running=0
for target in "${targets[@]}"; do
  fuzz_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
echo "== what the fuzzers found =="
for target in "${targets[@]}"; do
  report "$target"
  if [ "$(cat "$work/$target.status")" != 0 ]; then
    status=1
    echo "fuzz_$target failed; its input is saved under $fuzz_dir; the end of its log:" >&2
    tail -n 40 "$work/$target.log" >&2
  fi
done
exit "$status"
