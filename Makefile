# make run      builds logging_tests and what it links, then runs it (arguments: ARGS='--list').
#               Only cmake, ninja and g++ are needed, installed when missing as make test does;
#               make's own output goes to standard error, so standard output holds only what
#               logging_tests writes.
# make test     installs the Debian packages the tests need when they are missing, builds
#               everything and runs every test through ctest.
# make install PREFIX=DIR
#               configures build-install with the runner's libraries only (no tests, benchmarks
#               or application), builds them and installs the package into DIR: headers, the
#               libraries, the CMake package (find_package(dorvane)) and dorvane.pc.
# make windows  cross-builds the Windows form into build-windows (MinGW-w64); .ci/windows runs it
#               under Wine.
# make bench    builds the benchmark programs (Release, build-bench) and prints their table of
#               ratios to the floors measured in the same run (BENCH_ARGS='--quick' for a glance).
# make fuzz     builds the fuzz preset (clang) and runs every fuzz target to FUZZ_RUNS executions
#               (default 10 million), JOBS at a time, then reports what each found.
# make format   rewrites the sources with clang-format; make check-format only checks them.
# make tidy     runs clang-tidy over the sources of this host; any finding fails.
# PRESET picks the CMake configure preset of make test (default, ci, clang, asan, tsan).

PRESET ?= default
JOBS ?= $(shell nproc)
FUZZ_RUNS ?= 10000000
BUILD_DIR = $(if $(filter default,$(PRESET)),build,build-$(PRESET))
MAKEFLAGS += --no-print-directory

.PHONY: all configure build run test install bench windows fuzz clean format check-format tidy

all: build

configure:
	@cmake --preset $(PRESET) >&2

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) >&2

run:
	@tools/install-packages run
	@cmake --preset run >&2
	@cmake --build build-run -j $(JOBS) --target logging_tests >&2
	@./build-run/crates/app/logging_tests $(ARGS)

test:
	@tools/install-packages test
	@$(MAKE) build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

install:
	@test -n "$(PREFIX)" || { echo "make install: name the prefix, e.g. make install PREFIX=/usr/local" >&2; exit 2; }
	@cmake --preset install >&2
	@cmake --build build-install -j $(JOBS) >&2
	@cmake --install build-install --prefix "$(PREFIX)" >&2

bench:
	@cmake --preset bench >&2
	@cmake --build build-bench -j $(JOBS) >&2
	@python3 runner/bench/run_benchmarks.py build-bench $(BENCH_ARGS)

windows:
	cmake --preset windows
	cmake --build build-windows -j $(JOBS)

fuzz:
	@cmake --preset fuzz >&2
	@cmake --build build-fuzz -j $(JOBS) >&2
	JOBS=$(JOBS) runner/fuzz/run_fuzzers.sh --runs $(FUZZ_RUNS) build-fuzz

# logging_tests.cpp is left as it is: its descriptor table names the lines of its test functions.
FORMATTED = git ls-files --cached --others --exclude-standard '*.cpp' '*.hpp' ':!crates/app/tests/logging_tests.cpp'

format:
	$(FORMATTED) | xargs clang-format -i

check-format:
	$(FORMATTED) | xargs clang-format --dry-run -Werror

clean:
	rm -rf build build-*

# clang-tidy with the project's checks (.clang-tidy) over the runner's and the app's sources for
# this host (the Windows platform files need the Windows headers), against the compile commands of
# the PRESET's build; any finding fails.
TIDY_SOURCES = git ls-files 'runner/*.cpp' 'crates/*.cpp' ':!runner/tests/*' ':!runner/fuzz/*' \
  ':!runner/platform/windows/*'

tidy: build
	$(TIDY_SOURCES) | xargs -P $(JOBS) -n 4 clang-tidy -p $(BUILD_DIR) --quiet --warnings-as-errors='*'

