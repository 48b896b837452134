# make run   — the app against the local stand-in services (development configuration)
# make test  — every test: installs the dependencies, builds, runs ctest
# make test-asan / make test-tsan — the same tests under the sanitizers
# make fuzz  — every fuzz target for FUZZ_SECONDS each (default 60), built with clang

.PHONY: deps build run test test-asan test-tsan fuzz bench lint clean

deps:
	@scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default

run: build
	scripts/run-dev

test: build
	ctest --preset default

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	scripts/run-fuzzers

bench: build
	scripts/run-benchmarks

# The folders' layers, clang-format and clang-tidy over the whole tree; all should stay clean.
lint: build
	scripts/check-layers
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
	run-clang-tidy -p build/default -quiet 'src/|tests/|bench/|devservices/'

clean:
	rm -rf build
