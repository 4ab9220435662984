# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
# Compiling beyond the core count gains nothing and a sanitizer build's compilers need memory, so the
# build takes at most one job per core; the tests run JOBS at a time.
BUILD_JOBS := $(shell n=$$(nproc); j=$(JOBS); echo $$(( j < n ? j : n )))
RELEASE_DIR := build/release
SANITIZE_DIR := build/sanitize
DEMO := $(RELEASE_DIR)/assets/game.unx
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60

.PHONY: run test fuzz deps build-release build-sanitize build-fuzz clean

deps:
	@./tools/install-deps.sh

build-release: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(BUILD_JOBS)

build-sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOOMCRAFT_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(BUILD_JOBS)

run: build-release
	@if [ ! -f $(DEMO) ]; then \
	  echo "No game is bundled yet: the runner cannot play a game so far, so there is no demo to start."; \
	  exit 1; \
	fi
	@if [ -n "$$DISPLAY" ]; then \
	  $(RELEASE_DIR)/Loomcraft; \
	else \
	  echo "No X display is set: playing the demo under xvfb-run, so nothing will be seen."; \
	  xvfb-run -a -s "-screen 0 1024x768x24" $(RELEASE_DIR)/Loomcraft; \
	fi

# The libFuzzer programs (clang), each run FUZZ_SECONDS over its corpus; not part of `make test`.
build-fuzz:
	@./tools/install-deps.sh --fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOOMCRAFT_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(BUILD_JOBS) --target fuzz_all

fuzz: build-fuzz
	@./tools/run-fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

test: build-sanitize
	@ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

clean:
	rm -rf build
