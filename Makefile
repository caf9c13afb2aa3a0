# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test test-sanitize bench fuzz clean package

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -x $(BUILD)/app/vantorel ]; then exec $(BUILD)/app/vantorel; \
	else echo "make run: built the libraries and tests; the application itself is not built yet."; fi

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Every measurement beside its bare limit from the same run, as one report; the X ones under a
# private Xvfb. Samples, logs and the latency plot go to $(BUILD)/bench-out/.
bench: build
	@bench/run-bench $(BUILD)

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
