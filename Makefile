# make demo: install what is missing, build, and serve in demonstration mode.
# make test: install what is missing, build, and run every test.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all deps configure build test demo bench clean

all: build

deps:
	@bash scripts/setup.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

# The demonstration needs the server only, not the tests and benchmarks.
demo: configure
	cmake --build $(BUILD) -j$(JOBS) --target cvn-server
	BUILD=$(BUILD) bash scripts/run-demo.sh

bench: build
	bash scripts/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD)
