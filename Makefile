# make demo: install what is missing, build, and serve in demonstration mode.
# make test: install what is missing, build, and run every test; then build
#            and run every test again under AddressSanitizer and
#            UndefinedBehaviorSanitizer (make test-sanitize alone does this).
BUILD          ?= build
SANITIZE_BUILD ?= build-asan
JOBS           ?= $(shell nproc)

.PHONY: all deps configure build test demo bench clean \
        configure-sanitize build-sanitize test-sanitize

all: build

deps:
	@bash scripts/setup.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# The sanitizer build runs after the normal tests, not beside them: each
# build already uses every core.
test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)
	$(MAKE) --no-print-directory test-sanitize

# The benchmarks measure the normal build; the sanitizer build leaves them out.
configure-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCVN_SANITIZE=ON -DCVN_BUILD_BENCH=OFF

build-sanitize: configure-sanitize
	cmake --build $(SANITIZE_BUILD) -j$(JOBS)

test-sanitize: build-sanitize
	cd $(SANITIZE_BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

# The demonstration needs the server only, not the tests and benchmarks.
demo: configure
	cmake --build $(BUILD) -j$(JOBS) --target cvn-server
	BUILD=$(BUILD) bash scripts/run-demo.sh

bench: build
	bash scripts/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
