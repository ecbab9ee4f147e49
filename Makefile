# The two commands of the README:
#   make run   builds the program (release) and starts it
#   make test  builds everything, the C++ with ASan+UBSan, and runs every test:
#              C++ unit and integration tests, the page's unit tests, and the
#              end-to-end tests in headless Chromium
# Both install missing Debian packages first (scripts/deps.sh) and the page's
# npm packages when package-lock.json changed.

RELEASE_DIR := build/release
TEST_DIR    := build/test
CMAKE       := cmake -G Ninja -Wno-dev
export CCACHE_DIR ?= $(HOME)/.cache/korvane-ccache

PAGE_PACK   := frontend/dist-pack/assets.pack
PAGE_INPUTS := $(shell find frontend/src frontend/scripts frontend/index.html frontend/package.json \
                 frontend/vite.config.ts frontend/svelte.config.js frontend/tsconfig.json \
                 src/bridge/operations.json -type f 2>/dev/null)

.PHONY: all deps page build build-test run test test-cpp test-page test-e2e clean

all: build

deps:
	@bash scripts/deps.sh

frontend/node_modules/.installed: frontend/package-lock.json | deps
	cd frontend && npm ci --no-audit --no-fund
	@touch $@

e2e/node_modules/.installed: e2e/package-lock.json | deps
	cd e2e && npm ci --no-audit --no-fund
	@touch $@

$(PAGE_PACK): frontend/node_modules/.installed $(PAGE_INPUTS)
	cd frontend && npm run build

page: deps $(PAGE_PACK)

build: page
	@$(CMAKE) -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE_DIR)

build-test: page
	@$(CMAKE) -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON >/dev/null
	@cmake --build $(TEST_DIR)

run: build
	./$(RELEASE_DIR)/src/app/korvane

test-cpp: build-test
	ctest --test-dir $(TEST_DIR) --output-on-failure -j2 --timeout 600

test-page: frontend/node_modules/.installed
	cd frontend && npm test

test-e2e: build e2e/node_modules/.installed
	cd e2e && KORVANE_BIN=$(CURDIR)/$(RELEASE_DIR)/src/app/korvane npm test

test: test-cpp test-page test-e2e
	@./$(RELEASE_DIR)/src/app/korvane --version

clean:
	rm -rf build frontend/dist frontend/dist-pack
