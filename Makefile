# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
SANITIZE_DIR := build/sanitize
DEMO := $(RELEASE_DIR)/demo/game.unx

.PHONY: run test deps build-release build-sanitize clean

deps:
	@./tools/install-deps.sh

build-release: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

build-sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOOMCRAFT_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)

run: build-release
	@if [ -f $(DEMO) ]; then \
	  cd $(dir $(DEMO)) && $(CURDIR)/$(RELEASE_DIR)/Loomcraft -game game.unx; \
	else \
	  echo "No game is bundled yet: the runner cannot play a game so far, so there is no demo to start."; \
	  exit 1; \
	fi

test: build-sanitize
	@ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

clean:
	rm -rf build
