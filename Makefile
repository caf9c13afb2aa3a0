# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps test-deps configure build run test test-sanitize test-debian13 bench soak fuzz clean package

all: build

deps:
	@scripts/install-deps

# The tests also need the headless desktops of tests/wayland.
test-deps:
	@scripts/install-deps test

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -x $(BUILD)/app/vantorel ]; then exec $(BUILD)/app/vantorel; \
	else echo "make run: built the libraries and tests; the application itself is not built yet."; fi

test: test-deps build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Every measurement beside its bare limit from the same run, as one report; the X ones under a
# private Xvfb. Samples, logs and the latency plot go to $(BUILD)/bench-out/.
bench: build
	@bench/run-bench $(BUILD)

# The typing soak (tests/x11/test_typing_soak.cpp) for SOAK_SECONDS instead of the short run of
# `make test`, under a private Xvfb; its result goes to docs/typing-soak.md. SOAK_SEED repeats a run.
SOAK_SECONDS ?= 600
SOAK_SEED ?=
soak: test-deps build
	@VANTOREL_SOAK_SECONDS=$(SOAK_SECONDS) VANTOREL_SOAK_SEED=$(SOAK_SEED) \
		VANTOREL_SOAK_REPORT=$(CURDIR)/docs/typing-soak.md \
		VANTOREL_SOAK_CODE="$$(git rev-parse --abbrev-ref HEAD) at $$(git log -1 --format='%h %s')$$(git diff --quiet HEAD -- app core || echo ', with uncommitted changes')" \
		scripts/with-xvfb $(BUILD)/tests/x11_test_typing_soak

# The whole suite under AddressSanitizer with UndefinedBehaviorSanitizer (the package check aside,
# which only looks at what cpack made), then the threaded parts (server, sessions, serial queue)
# under ThreadSanitizer, each in its own build folder. scripts/tsan.supp holds only the false
# reports of Boost.Asio's fences. Two tests that need the server to keep pace with a flooding
# phone within a few seconds (the unread backlog bound, the stalled-handshake deadlines) are left
# out under ThreadSanitizer, which slows the server down too much for them.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
ASAN_TESTS ?= -LE 'package|wayland|session'
TSAN_TESTS ?= -L 'unit|integration' -R 'session|server|serial_queue|connection_adapter|input_pipeline'
# The kill test counts rounds of a real application that must serve within seconds; under
# AddressSanitizer on a loaded machine it managed too few, so it runs in the plain suite only. So
# do the long typing tests (20,000 characters, a deliberately slow client). The terminal that
# outlives its X server starts two X servers of its own: left to the plain suite for the time it
# takes on 2 cores, as is the X server stopped for 20 s under the real binary. So is the typing
# soak: six client programs and the binary typing for half a minute, whose pace the sanitizers
# would change, not its findings; and the phone keyboard's streams into slow windows, which take
# about a minute each to read them.
ASAN_ENV = ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:abort_on_error=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	GTEST_FILTER='-TrustedListUnderSigkill.*:X11TypingTest.Long*:ApplicationBinaryXServerLoss.TheTerminalServesOnWithoutInput:ApplicationBinaryXServerStall.*:TypingSoak.*:TypingBinary.*IntoASlow*'
TSAN_ENV = TSAN_OPTIONS=suppressions=$(CURDIR)/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1 \
	GTEST_FILTER='-*PhoneThatNeverReadsIsDroppedAtTheBacklogBound*:*StalledHandshakesAreCutAtTheDeadline*'
# Only what the tests run, not the benchmarks: test <dir>.<name> is built by target <dir>_<name>,
# and PROGRAMS are the programs some tests start (under ThreadSanitizer those tests skip
# themselves instead, the programs being too slow there to answer in time).
# Tests that are scripts have no target of their own.
TEST_TARGETS = $$(ctest --test-dir $(1) -N $(2) | sed -n 's/^ *Test *\#[0-9]*: *\([a-z0-9]*\)\.\([a-z0-9_]*\)$$/\1_\2/p' \
	| grep -xF "$$(ninja -C $(1) -t targets all | sed -n 's/: phony$$//p')")
PROGRAMS = $$(ninja -C $(1) -t targets all | sed -n 's/^\(vantorel\|vantorel-phone\): phony$$/\1/p')

test-sanitize: deps
	@# Warnings are the plain build's business: GCC's flow warnings misfire on sanitizer code
	@# (-Wrestrict in std::string, -Wtsan on Asio's fences), so these builds do not stop on them.
	@cmake -S . -B $(ASAN_BUILD) -G Ninja $(CMAKE_FLAGS) -DVANTOREL_WERROR=OFF \
		-DVANTOREL_SANITIZE=address,undefined >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target $(call TEST_TARGETS,$(ASAN_BUILD),$(ASAN_TESTS)) \
		$(call PROGRAMS,$(ASAN_BUILD))
	@$(ASAN_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) $(ASAN_TESTS)
	@cmake -S . -B $(TSAN_BUILD) -G Ninja $(CMAKE_FLAGS) -DVANTOREL_WERROR=OFF -DVANTOREL_SANITIZE=thread \
		-DCMAKE_CXX_FLAGS=-Wno-tsan >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(call TEST_TARGETS,$(TSAN_BUILD),$(TSAN_TESTS))
	@$(TSAN_ENV) ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) $(TSAN_TESTS)

# The whole suite again on Debian 13 (GNOME 48, Plasma 6.3), in a root that scripts/debian13
# makes once and keeps until the packages change: built there with warnings as errors, every
# label run, ctest's summary at the end. Needs root or sudo.
DEBIAN13_BUILD ?= build-debian13
test-debian13:
	@scripts/debian13 root >/dev/null
	@CI=true scripts/debian13 run sh -c 'cmake -S . -B $(DEBIAN13_BUILD) -G Ninja >/dev/null && \
		cmake --build $(DEBIAN13_BUILD) -j $(JOBS) && \
		ctest --test-dir $(DEBIAN13_BUILD) --output-on-failure -j $(JOBS)'

# libFuzzer targets built by clang with AddressSanitizer and UndefinedBehaviorSanitizer, each run
# for FUZZ_SECONDS on its own copy of its seed corpus, FUZZ_PARALLEL at a time. What a run finds
# is left in $(FUZZ_BUILD)/fuzz-artifacts/; see fuzz/README.md.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 2
FUZZ_TARGETS ?=

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja $(CMAKE_FLAGS) -DVANTOREL_FUZZ=ON \
		-DVANTOREL_SANITIZE=address,undefined >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzzers -j $(JOBS)
	@fuzz/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_PARALLEL) $(FUZZ_TARGETS)

# The Debian package: a Release build of the packaged programs alone, with Debian's hardening flags
# (less -g: the package ships them stripped), then cpack. Prints the path of the .deb.
PACKAGE_BUILD ?= build-release
PACKAGE_BUILDFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g \
	DEB_CXXFLAGS_MAINT_STRIP=-g dpkg-buildflags --get

package: deps
	@cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) \
		-DCMAKE_C_FLAGS="$$($(PACKAGE_BUILDFLAGS) CPPFLAGS) $$($(PACKAGE_BUILDFLAGS) CFLAGS)" \
		-DCMAKE_CXX_FLAGS="$$($(PACKAGE_BUILDFLAGS) CPPFLAGS) $$($(PACKAGE_BUILDFLAGS) CXXFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$$($(PACKAGE_BUILDFLAGS) LDFLAGS)" >/dev/null
	@cmake --build $(PACKAGE_BUILD) --target package_contents -j $(JOBS)
	@cd $(PACKAGE_BUILD) && { cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }; }
	@sed -n 's/^CPack: - package: \(.*\) generated\.$$/\1/p' $(PACKAGE_BUILD)/cpack.log

clean:
	@rm -rf $(BUILD) build-*
