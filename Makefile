# The two commands a developer needs: `make run` and `make test`.
# Each first installs whatever Debian packages are missing.

BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
ORVEX_WERROR ?= OFF
ORVEX_SANITIZE ?= OFF
JOBS ?= $(shell nproc)
# Another version than CMakeLists.txt's for the bundle and the package: make package ORVEX_VERSION=1.2.0
ORVEX_VERSION ?=
version_option = $(if $(ORVEX_VERSION),--version $(ORVEX_VERSION))

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	-DORVEX_WERROR=$(ORVEX_WERROR) -DORVEX_SANITIZE=$(ORVEX_SANITIZE)

SANITIZE_BUILD ?= build-sanitize

.PHONY: all deps build test test-sanitize bundle package run bench screenshots fuzz clean

all: build

deps:
	@scripts/install-deps.sh all

$(BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

bundle: build
	scripts/make-bundle.sh $(version_option) $(BUILD) $(BUILD)/Orvex.app

# build/orvex_<version>_<arch>.deb
package: build
	scripts/make-package.sh $(version_option) $(BUILD) $(BUILD)

test: bundle
	cd sample-service && node --test
	ctest --test-dir $(BUILD) --output-on-failure --timeout 600

# The unit, integration and fuzz-seed tests again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer in a tree of their own; the user-manager tests run its bundle.
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_FLAGS) -DORVEX_SANITIZE=ON -DORVEX_BUILD_BENCH=OFF >/dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	scripts/make-bundle.sh $(SANITIZE_BUILD) $(SANITIZE_BUILD)/Orvex.app
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizer/leaks.supp:print_suppressions=0 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure --timeout 600 -LE '^e2e|^package'

run: bundle
	scripts/run.sh $(BUILD)/Orvex.app

bench: bundle
	scripts/bench.sh $(BUILD)

# The README's pictures in docs/screenshots: the window in both schemes and the tray's menu.
screenshots: bundle
	@scripts/install-deps.sh screenshots
	scripts/take-screenshots.sh $(BUILD)/Orvex.app docs/screenshots

fuzz:
	@scripts/install-deps.sh fuzz
	scripts/fuzz.sh build-fuzz

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) build-fuzz
