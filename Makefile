# make demo: install what is missing, build, and serve in demonstration mode.
# make test: install what is missing, build, check the layer order of the
#            folders under src/ (scripts/check-layers.py), and run every test.
# make check: what CI runs: make test, then build and run every test again
#            under AddressSanitizer and UndefinedBehaviorSanitizer (make
#            test-sanitize alone does this), then replay and briefly fuzz
#            every fuzz harness (make fuzz-ci).
# make fuzz: install clang if missing, build the fuzz harnesses and run each
#            for FUZZ_SECONDS (default 60); findings land in fuzz/findings/.
BUILD          ?= build
SANITIZE_BUILD ?= build-asan
FUZZ_BUILD     ?= build-fuzz
FUZZ_SECONDS   ?= 60
JOBS           ?= $(shell nproc)

.PHONY: all deps configure build check-layers test check demo bench clean \
        configure-sanitize build-sanitize test-sanitize \
        deps-fuzz configure-fuzz build-fuzz fuzz fuzz-ci

all: build

deps:
	@bash scripts/setup.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# The folders under src/ keep their layer order: no include against it, so no
# circle of folders.
check-layers: deps
	python3 scripts/check-layers.py .

test: check-layers build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

# The sanitizer build runs after the normal tests, not beside them: each
# build already uses every core.
check: test
	$(MAKE) --no-print-directory test-sanitize
	$(MAKE) --no-print-directory fuzz-ci

# The benchmarks measure the normal build; the sanitizer build leaves them out.
configure-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCVN_SANITIZE=ON -DCVN_BUILD_BENCH=OFF

build-sanitize: configure-sanitize
	cmake --build $(SANITIZE_BUILD) -j$(JOBS)

test-sanitize: build-sanitize
	cd $(SANITIZE_BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

# The fuzz harnesses: clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build folder of their own (the library is
# built again there; the tests and benchmarks are left out).
deps-fuzz:
	@WITH_FUZZ=1 bash scripts/setup.sh

configure-fuzz: deps-fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	      -DCVN_FUZZ=ON -DCVN_BUILD_TESTS=OFF -DCVN_BUILD_BENCH=OFF

build-fuzz: configure-fuzz
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzzers

fuzz: build-fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) bash scripts/run-fuzz.sh $(FUZZ_BUILD)

# What CI runs: each harness replays its corpus and fuzzes for about 30 s;
# then a hundred of each harness's inputs must run the same alone as one
# after another in one process.
fuzz-ci: build-fuzz
	FUZZ_SECONDS=30 FUZZ_JOBS=$(JOBS) bash scripts/run-fuzz.sh $(FUZZ_BUILD)
	FUZZ_REPLAY_INPUTS=100 FUZZ_JOBS=$(JOBS) bash scripts/check-fuzz-replay.sh $(FUZZ_BUILD)

# The demonstration needs the server only, not the tests and benchmarks.
demo: configure
	cmake --build $(BUILD) -j$(JOBS) --target cvn-server
	BUILD=$(BUILD) bash scripts/run-demo.sh

bench: build
	bash scripts/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
