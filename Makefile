# make run   builds and runs logging_tests (pass arguments with ARGS='--list')
# make test  builds and runs every test of the project through ctest
# make windows  cross-builds the Windows form into build-windows (MinGW-w64); .ci/windows runs it
#               under Wine
# PRESET picks the CMake configure preset (default, ci, clang, asan, tsan).

PRESET ?= default
JOBS ?= $(shell nproc)
BUILD_DIR = $(if $(filter default,$(PRESET)),build,build-$(PRESET))

.PHONY: all configure build run test windows clean

all: build

configure:
	cmake --preset $(PRESET)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/crates/app/logging_tests $(ARGS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

windows:
	cmake --preset windows
	cmake --build build-windows -j $(JOBS)

clean:
	rm -rf build build-*
