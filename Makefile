# make demo: install what is missing, build, and serve in demonstration mode.
# make test: install what is missing, build the server and the tests, check
#            the layer order of the folders under src/
#            (scripts/check-layers.py), and run every test.
# make check: what CI runs: the layout check (make format-check), make test,
#            then every file is compiled alone
#            (make check-alone), the sanitizer build (clang, with
#            AddressSanitizer and UndefinedBehaviorSanitizer) runs every test
#            again (make test-sanitize alone does this), its fuzz harnesses
#            replay their corpora and fuzz briefly (make fuzz-ci), and the
#            benchmarks are built (make build-bench).
# make check-alone: each .cpp file and each header compiled alone (syntax
#            only), as -DCVN_UNITY=OFF would: a file that builds only beside
#            its neighbours in a unity group fails here.
# make fuzz: build the fuzz harnesses (in the sanitizer build) and run each
#            for FUZZ_SECONDS (default 60); findings land in fuzz/findings/.
# make bench: build and run the benchmarks.
# make format: lay out every C++ file of the project as .clang-format says.
# make format-check: fail, naming the files, when a C++ file is not laid out
#            as .clang-format says; changes nothing (make check runs it first).
#
# Builds use Ninja and lld; both come with the set-up script.
BUILD          ?= build
SANITIZE_BUILD ?= build-asan
ALONE_BUILD    ?= build-alone
FUZZ_SECONDS   ?= 60
JOBS           ?= $(shell nproc)

.PHONY: all deps configure build build-bench check-layers test check demo bench clean \
        configure-sanitize build-sanitize test-sanitize configure-alone check-alone \
        deps-fuzz configure-fuzz build-fuzz fuzz fuzz-ci deps-format format format-check

all: build

deps:
	@bash scripts/setup.sh

# A build folder made by another CMake generator is made anew: CMake cannot
# switch generators in place.
define fresh_if_other_generator
	@if [ -f $(1)/CMakeCache.txt ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$$' $(1)/CMakeCache.txt; then \
	  echo "$(1) was made by another generator: making it anew"; rm -rf $(1); fi
endef

configure: deps
	$(call fresh_if_other_generator,$(BUILD))
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The server and the tests; the benchmarks are built where they run
# (make bench), and CI checks that they build (make check).
build: configure
	cmake --build $(BUILD) -j$(JOBS) --target cvn-server tests

build-bench: configure
	cmake --build $(BUILD) -j$(JOBS) --target benchmarks

# The folders under src/ keep their layer order: no include against it, so no
# circle of folders.
check-layers: deps
	python3 scripts/check-layers.py .

test: check-layers build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

# The sanitizer build runs after the normal tests, not beside them: each
# build already uses every core.
check: format-check test
	$(MAKE) --no-print-directory check-alone
	$(MAKE) --no-print-directory test-sanitize
	$(MAKE) --no-print-directory fuzz-ci
	$(MAKE) --no-print-directory build-bench

# One clang build serves the sanitizer tests and the fuzz harnesses: the
# library carries AddressSanitizer, UndefinedBehaviorSanitizer and the
# fuzzer's coverage; the benchmarks measure the normal build and are left out.
configure-sanitize: deps-fuzz
	$(call fresh_if_other_generator,$(SANITIZE_BUILD))
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	      -DCVN_FUZZ=ON -DCVN_BUILD_BENCH=OFF

build-sanitize: configure-sanitize
	cmake --build $(SANITIZE_BUILD) -j$(JOBS) --target tests

test-sanitize: build-sanitize
	cd $(SANITIZE_BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

# Configured only, never built: its compile commands, one per file without
# unity groups, are what scripts/check-alone.py compiles each file with.
# clang, with the fuzz harnesses, as in the sanitizer build.
configure-alone: deps-fuzz
	$(call fresh_if_other_generator,$(ALONE_BUILD))
	cmake -S . -B $(ALONE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	      -DCVN_FUZZ=ON -DCVN_UNITY=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

check-alone: configure-alone
	python3 scripts/check-alone.py --jobs $(JOBS) $(ALONE_BUILD)

deps-fuzz:
	@WITH_FUZZ=1 bash scripts/setup.sh

configure-fuzz: configure-sanitize

build-fuzz: configure-fuzz
	cmake --build $(SANITIZE_BUILD) -j$(JOBS) --target fuzzers

fuzz: build-fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) bash scripts/run-fuzz.sh $(SANITIZE_BUILD)

# What CI runs: each harness replays its corpus and fuzzes for about 30 s;
# then a hundred of each harness's inputs must run the same alone as one
# after another in one process.
fuzz-ci: build-fuzz
	FUZZ_SECONDS=30 FUZZ_JOBS=$(JOBS) bash scripts/run-fuzz.sh $(SANITIZE_BUILD)
	FUZZ_REPLAY_INPUTS=100 FUZZ_JOBS=$(JOBS) bash scripts/check-fuzz-replay.sh $(SANITIZE_BUILD)

# The demonstration needs the server only, not the tests and benchmarks.
demo: configure
	cmake --build $(BUILD) -j$(JOBS) --target cvn-server
	BUILD=$(BUILD) bash scripts/run-demo.sh

bench: build-bench
	bash scripts/run-bench.sh $(BUILD)

deps-format:
	@WITH_FORMAT=1 bash scripts/setup.sh

format: deps-format
	git ls-files -z '*.cpp' '*.h' | xargs -0 -n 16 -P$(JOBS) clang-format -i

# clang-format names each file it would change; the check lists them once.
format-check: deps-format
	@bad=$$(git ls-files -z '*.cpp' '*.h' | xargs -0 -n 16 -P$(JOBS) clang-format --dry-run -Werror 2>&1 | \
	        grep -oE '^[^:]+\.(cpp|h):[0-9]+:[0-9]+: error' | cut -d: -f1 | sort -u); \
	if [ -n "$$bad" ]; then \
	  echo "not laid out as .clang-format says (make format lays them out):"; echo "$$bad"; exit 1; \
	fi; \
	echo "format-check: every C++ file is laid out as .clang-format says"

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(ALONE_BUILD) build-fuzz
