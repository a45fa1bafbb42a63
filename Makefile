# Thin entry point over CMake. `make` builds, `make test` installs what is missing and runs every test,
# `make demo` runs the demonstration.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build deps test demo bench clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

deps:
	scripts/install-deps.sh

test: deps
	$(MAKE) build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: deps
	$(MAKE) build
	demo/run.sh $(BUILD)

bench: deps
	$(MAKE) build
	bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
