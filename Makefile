# Set-up, build and test on Debian 12 (see README.md). Installs what is missing with apt-get.
BUILD ?= build
CMAKE_ARGS ?=
# The desktop tests start the program in a real X server (xvfb, xauth), use it by keys and mouse
# (xdotool), take screenshots (xwd from x11-apps), read window places and frames (xwininfo and
# xprop from x11-utils) and some run under a window manager (openbox). The printed page's default
# face (Times New Roman) is Liberation Serif here (fonts-liberation); the print tests read the PDF
# pages back with poppler-utils (pdftoppm, pdftotext, pdffonts). The install tests validate the
# desktop entry and the metainfo (desktop-file-utils, appstream) and build the MIME database of the
# experiment type (shared-mime-info). `make package` needs file (CPack reads the programs' types
# with it before dpkg-shlibdeps, from dpkg-dev in build-essential, finds their dependencies).
# USB potentiostats speak JSON lines: nlohmann-json3-dev (header-only) reads and writes them. The
# CSV export is read back by numpy and pandas in the tests (python3-numpy, python3-pandas). The
# desktop tests read what the window copied with xclip.
PACKAGES := build-essential cmake ninja-build libgtest-dev libbenchmark-dev locales qt6-base-dev fonts-dejavu-core \
            nlohmann-json3-dev python3-numpy python3-pandas \
            xvfb xauth xdotool xclip x11-apps x11-utils openbox fonts-liberation poppler-utils \
            desktop-file-utils appstream shared-mime-info file
# Only the benchmarks' comparisons: the repaint beside QCustomPlot (it brings Qt 5's development
# packages, so only `make bench` installs it) and the run's pacing beside cyclictest (rt-tests,
# for bench/pacing_vs_cyclictest.py).
BENCH_PACKAGES := libqcustomplot-dev rt-tests
BENCH_BUILD ?= build-bench
# Optimised with debug information (-O2 -g); `make build BUILD_TYPE=Debug` for a debugger session.
BUILD_TYPE ?= RelWithDebInfo
# llvm brings llvm-symbolizer, so a sanitizer or fuzzer finding prints with symbols.
CI_PACKAGES := clang libclang-rt-14-dev llvm
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
JOBS := $(shell nproc)

.PHONY: all deps ci-deps bench-deps build run test package bench bench-pacing clean

all: build

# Installs only the packages that are not there yet, so a prepared machine needs no network. The
# missing names are kept on one line, blank-separated, so the command printed for root pastes whole.
define install_missing
	@missing=; for p in $(1); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$${missing:+$$missing }$$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ -n "$(SUDO)" ] && ! command -v sudo >/dev/null 2>&1; then \
	    echo "Missing packages:" $$missing; \
	    echo "There is no sudo here: install them as root first, for example"; \
	    echo "  su -c 'apt-get update && apt-get install -y --no-install-recommends $$missing'"; \
	    echo "then run this make command again as yourself."; \
	    exit 1; \
	  fi; \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

ci-deps: deps
	$(call install_missing,$(CI_PACKAGES))

bench-deps: deps
	$(call install_missing,$(BENCH_PACKAGES))

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)
	cmake --build $(BUILD)

run: build
	./$(BUILD)/bin/quellaris $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The .deb of what `cmake --install` installs, in $(BUILD)/package/.
package: build
	cmake --build $(BUILD) --target package

# Every benchmark, built for speed with its comparison libraries, then run.
bench: bench-deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELLARIS_TESTS=OFF -DQUELLARIS_BENCH_QCUSTOMPLOT=ON $(CMAKE_ARGS)
	cmake --build $(BENCH_BUILD)
	for b in bench_files bench_run bench_instrument bench_mouse bench_rodeostat bench_analysis bench_repaint; do ./$(BENCH_BUILD)/bin/$$b || exit 1; done

# The real-time run beside cyclictest under 14 busy loops (as root, or with CAP_SYS_NICE); about
# 20 minutes, so not part of `make bench`.
bench-pacing: bench-deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELLARIS_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BENCH_BUILD) --target quellaris
	python3 bench/pacing_vs_cyclictest.py --quellaris $(BENCH_BUILD)/bin/quellaris

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
