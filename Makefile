# make run   — the app against the local stand-in services (development configuration)
# make test  — every test: installs the dependencies, builds, runs ctest
# make test-asan / make test-tsan — the same tests under the sanitizers
# make fuzz  — every fuzz target for FUZZ_SECONDS each (default 60), built with clang
# Tests, clang-tidy and fuzzers run as many at a time as there are cores to run on (nproc,
# which honours taskset; JOBS=N overrides it); Ninja sizes builds the same way.

.PHONY: deps build run test build-asan test-asan build-tsan test-tsan build-fuzz fuzz bench lint clean

JOBS ?= $(shell nproc)

deps:
	@scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default

run: build
	scripts/run-dev

test: build
	ctest --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

build-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan

test-tsan: build-tsan
	ctest --preset tsan -j $(JOBS)

build-fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz

fuzz: build-fuzz
	FUZZ_JOBS=$(JOBS) scripts/run-fuzzers

bench: build
	scripts/run-benchmarks

# clang-format and clang-tidy over the whole tree; both should stay clean. clang-tidy reads
# the default build's compile database, one file per job.
lint: build
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
	run-clang-tidy -p build/default -j $(JOBS) -quiet 'src/|tests/|bench/|devservices/'

clean:
	rm -rf build
