# The two commands of the README:
#   make run   builds the program (release) and starts it
#   make test  builds everything, the C++ with ASan+UBSan, and runs every test:
#              C++ unit and integration tests, the page's unit tests, and the
#              end-to-end tests in headless Chromium, and the SSH layer's
#              concurrency stress test under ThreadSanitizer (test-tsan)
# Both install missing Debian packages first (scripts/deps.sh) and the page's
# npm packages when package-lock.json changed.

RELEASE_DIR := build/release
TEST_DIR    := build/test
BENCH_DIR   := build/bench
TSAN_DIR    := build/tsan
CMAKE       := cmake -G Ninja -Wno-dev
export CCACHE_DIR ?= $(HOME)/.cache/korvane-ccache

PAGE_PACK   := frontend/dist-pack/assets.pack
PAGE_INPUTS := $(shell find frontend/src frontend/scripts frontend/index.html frontend/package.json \
                 frontend/vite.config.ts frontend/svelte.config.js frontend/tsconfig.json \
                 src/bridge/operations.json -type f 2>/dev/null)

.PHONY: all deps page build build-test run test test-cpp test-page test-e2e test-tsan clean

all: build

deps:
	@bash scripts/deps.sh

frontend/node_modules/.installed: frontend/package-lock.json | deps
	cd frontend && npm ci --no-audit --no-fund
	@touch $@

e2e/node_modules/.installed: e2e/package-lock.json | deps
	cd e2e && npm ci --no-audit --no-fund
	@touch $@

# The monitoring agent's cross compiler (Zig, an npm package; a build tool only).
agent/toolchain/node_modules/.installed: agent/toolchain/package-lock.json | deps
	cd agent/toolchain && npm ci --no-audit --no-fund
	@touch $@

$(PAGE_PACK): frontend/node_modules/.installed $(PAGE_INPUTS)
	cd frontend && npm run build

page: deps $(PAGE_PACK)

build: page agent/toolchain/node_modules/.installed
	@$(CMAKE) -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE_DIR)

build-test: page agent/toolchain/node_modules/.installed
	@$(CMAKE) -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON >/dev/null
	@cmake --build $(TEST_DIR)

run: build
	./$(RELEASE_DIR)/src/app/korvane

test-cpp: build-test
	ctest --test-dir $(TEST_DIR) --output-on-failure -j2 --timeout 600

# The SSH layer (core, credentials, ssh) and its stress test only, built
# with ThreadSanitizer in a directory of its own; needs no page.
test-tsan: deps
	@$(CMAKE) -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DKORVANE_TSAN=ON >/dev/null
	@cmake --build $(TSAN_DIR)
	ctest --test-dir $(TSAN_DIR) --output-on-failure --timeout 600

test-page: frontend/node_modules/.installed
	cd frontend && npm test

# Sends a window manager's close request under a bare Xvfb (desktop smoke test).
build/tools/xclose: e2e/tools/xclose.c | deps
	@mkdir -p build/tools
	cc -O2 -Wall -o $@ $< -lX11

# Offers files to drag onto our window, as a file manager would.
build/tools/dragsrc: e2e/tools/dragsrc.c | deps
	@mkdir -p build/tools
	cc -O2 -Wall -o $@ $< $$(pkg-config --cflags --libs gtk+-3.0)

# Stands in for the desktop's notification service on a private D-Bus.
build/tools/notifyd: e2e/tools/notifyd.c | deps
	@mkdir -p build/tools
	cc -O2 -Wall -o $@ $< $$(pkg-config --cflags --libs gio-2.0)

test-e2e: build e2e/node_modules/.installed build/tools/xclose build/tools/dragsrc build/tools/notifyd
	cd e2e && KORVANE_BIN=$(CURDIR)/$(RELEASE_DIR)/src/app/korvane KORVANE_XCLOSE=$(CURDIR)/build/tools/xclose \
	  KORVANE_DRAGSRC=$(CURDIR)/build/tools/dragsrc KORVANE_NOTIFYD=$(CURDIR)/build/tools/notifyd npm test

test: test-cpp test-tsan test-page test-e2e
	@./$(RELEASE_DIR)/src/app/korvane --version

# The benchmarks (bench/): a release build of its own with the test fixtures,
# run as root against a private sshd on loopback; expects the page built.
# bench-page streams 256 MiB through a shell into the page in headless
# Chromium (bench/page_stream.mjs); it expects the release build and the
# end-to-end tests' npm packages, and builds neither. bench-desktop streams
# 32 and 256 MiB the same way into the real desktop window (GTK + WebKitGTK)
# on a private Xvfb (bench/desktop_stream.mjs); it needs the same two.
# bench-start times the start of `korvane --version`, of browser mode and of
# the desktop window (its start-up milestones), and reads the memory of
# browser mode's backend and of the desktop window's process tree, idle and
# with 20 shells open (bench/start.mjs); it needs the same two. Its flags
# go in BENCH_START_ARGS (make bench-start BENCH_START_ARGS='--runs 3').
.PHONY: bench bench-page bench-desktop bench-start bench-files
bench: agent/toolchain/node_modules/.installed
	@test -f $(PAGE_PACK) || { echo "bench: the page is not built; run 'make page' first" >&2; exit 1; }
	@$(CMAKE) -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DKORVANE_BENCH=ON -DKORVANE_TESTS=ON >/dev/null
	@cmake --build $(BENCH_DIR) --target korvane_bench
	$(if $(filter 0,$(shell id -u)),,sudo) ./$(BENCH_DIR)/bench/korvane_bench

bench-page:
	@test -x $(RELEASE_DIR)/src/app/korvane || { echo "bench-page: no release build; run 'make build' first" >&2; exit 1; }
	@test -d e2e/node_modules/playwright-core || { echo "bench-page: e2e packages missing; run 'cd e2e && npm ci'" >&2; exit 1; }
	$(if $(filter 0,$(shell id -u)),,sudo) node bench/page_stream.mjs

bench-desktop:
	@test -x $(RELEASE_DIR)/src/app/korvane || { echo "bench-desktop: no release build; run 'make build' first" >&2; exit 1; }
	@test -d e2e/node_modules/playwright-core || { echo "bench-desktop: e2e packages missing; run 'cd e2e && npm ci'" >&2; exit 1; }
	$(if $(filter 0,$(shell id -u)),,sudo) node bench/desktop_stream.mjs

# bench-files times the file browser in headless Chromium (bench/files_page.mjs):
# a 5 MB text file opened, a 10 000-entry directory listed and scrolled, with
# OpenSSH's sftp on the same files beside them.
bench-files:
	@test -x $(RELEASE_DIR)/src/app/korvane || { echo "bench-files: no release build; run 'make build' first" >&2; exit 1; }
	@test -d e2e/node_modules/playwright-core || { echo "bench-files: e2e packages missing; run 'cd e2e && npm ci'" >&2; exit 1; }
	$(if $(filter 0,$(shell id -u)),,sudo) node bench/files_page.mjs

bench-start:
	@test -x $(RELEASE_DIR)/src/app/korvane || { echo "bench-start: no release build; run 'make build' first" >&2; exit 1; }
	@test -d e2e/node_modules/playwright-core || { echo "bench-start: e2e packages missing; run 'cd e2e && npm ci'" >&2; exit 1; }
	$(if $(filter 0,$(shell id -u)),,sudo) node bench/start.mjs $(BENCH_START_ARGS)

# Fuzzing (fuzz/): builds the harnesses of the parsers of outside input with
# AFL++ in build/fuzz and runs each for FUZZ_SECONDS seconds, one after
# another; fails when one of them crashed. Not part of `make test`.
#   make fuzz FUZZ_SECONDS=30 FUZZ_TARGETS="bridge_message known_hosts"
FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?= bridge_message store_file known_hosts server_error scan_output sftp_packet archive_list tmux_sessions shell_status monitor_reading
.PHONY: fuzz
fuzz:
	@FUZZ_SECONDS='$(FUZZ_SECONDS)' FUZZ_TARGETS='$(FUZZ_TARGETS)' bash scripts/fuzz.sh

# The soak run (not part of `make test`): the store's crash-safety test at
# 1000 kills, then 50 shells streaming and typing through the bridge for
# SOAK_SECONDS (default 300), every line's order checked, memory and threads
# at the end against the first minute. A release build with the test
# fixtures (build/bench); run as root for the private sshd.
SOAK_SECONDS ?= 300
.PHONY: soak
soak: page agent/toolchain/node_modules/.installed
	@$(CMAKE) -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DKORVANE_BENCH=ON -DKORVANE_TESTS=ON >/dev/null
	@cmake --build $(BENCH_DIR) --target core_test app_test
	KORVANE_CRASH_ROUNDS=1000 ./$(BENCH_DIR)/src/core/core_test --gtest_filter='CrashSafety.*'
	$(if $(filter 0,$(shell id -u)),,sudo) env KORVANE_SOAK_SECONDS=$(SOAK_SECONDS) ./$(BENCH_DIR)/src/app/app_test \
	  --gtest_also_run_disabled_tests --gtest_filter='*Soak*'

clean:
	rm -rf build frontend/dist frontend/dist-pack
