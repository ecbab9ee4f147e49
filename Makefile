# The two commands of the README:
#   make run   builds the program (release) and starts it
#   make test  builds everything with sanitizers and runs every test
# Both install missing Debian packages first (scripts/deps.sh).

RELEASE_DIR := build/release
TEST_DIR    := build/test
CMAKE       := cmake -G Ninja -Wno-dev
export CCACHE_DIR ?= $(HOME)/.cache/korvane-ccache

.PHONY: all deps build build-test run test clean

all: build

deps:
	@bash scripts/deps.sh

build: deps
	@$(CMAKE) -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE_DIR)

build-test: deps
	@$(CMAKE) -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON >/dev/null
	@cmake --build $(TEST_DIR)

run: build
	./$(RELEASE_DIR)/src/app/korvane

test: build-test build
	@./$(RELEASE_DIR)/src/app/korvane --version
	ctest --test-dir $(TEST_DIR) --output-on-failure -j2 --timeout 600

clean:
	rm -rf build
