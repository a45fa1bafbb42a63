# Thin entry point over CMake. `make` builds, `make test` installs what is missing and runs every test,
# `make demo` runs the demonstration, `make install` installs what `make` built (packaging/install.sh).
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

# make install: where (packaging/install.sh says the rest: EXTENSION_DIR, PHP_MODS_DIR, CACHE_DIR, WEB_USER).
PREFIX ?= /usr/local
DESTDIR ?=
export PREFIX DESTDIR

.PHONY: all build deps test test-asan demo bench install uninstall clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

deps:
	scripts/install-deps.sh

# A test labelled timing-bound measures what gets through in time: it runs after the rest, one at a
# time on a calmer machine, and gets one more run; every other failure stands.
test: deps
	$(MAKE) build
	status=0; \
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE timing-bound || status=1; \
	ctest --test-dir $(BUILD) --output-on-failure -L timing-bound --repeat until-pass:2 || status=1; \
	exit $$status

# The same tests with AddressSanitizer and UndefinedBehaviorSanitizer, in a build tree of their own.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALLIX_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	# Timing-bound tests as in `make test`: everything runs several times slower under the sanitizer.
	status=0; \
	tests/sanitize/run.sh $(ASAN_BUILD) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) \
	  -LE timing-bound || status=1; \
	tests/sanitize/run.sh $(ASAN_BUILD) ctest --test-dir $(ASAN_BUILD) --output-on-failure \
	  -L timing-bound --repeat until-pass:2 || status=1; \
	exit $$status

demo: deps
	$(MAKE) build
	demo/run.sh $(BUILD)

bench: deps
	$(MAKE) build
	bench/run.sh $(BUILD)

# Installs what `make` built, without building: `make && sudo make install`.
install:
	packaging/install.sh install $(BUILD)

uninstall:
	packaging/install.sh uninstall

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
