# The two set-up commands of a fresh machine are `make run` and `make test`; each installs what
# is missing, configures, builds and then starts the reader or runs every test.

BUILD_DIR ?= build
BUILD_TYPE ?= Debug
BENCH_DIR ?= build-release
JOBS ?= $(shell nproc)

.PHONY: run test build deps configure bench screenshot clean

deps:
	@bash scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300

run: build
	$(BUILD_DIR)/bin/keltrin

# A PNG of the window on a virtual display: `make screenshot SECONDS=5 OUT=shot.png`.
SECONDS ?= 5
OUT ?= screenshot.png
screenshot: build
	BUILD_DIR=$(abspath $(BUILD_DIR)) tools/screenshot.sh $(SECONDS) $(OUT)

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_DIR) -j $(JOBS) --target keltrin_bench keltrin_database_bench keltrin_activity_upload_bench \
	  keltrin keltrin_bare_window keltrin_sync_bench
	$(BENCH_DIR)/bench/keltrin_bench
	$(BENCH_DIR)/bench/keltrin_database_bench
	$(BENCH_DIR)/bench/keltrin_activity_upload_bench
	$(BENCH_DIR)/bench/keltrin_sync_bench
	bench/idle_memory.sh $(BENCH_DIR)/bin

# The Wiegand decoder's fuzzers, with clang's libFuzzer: `make fuzz FUZZ_SECONDS=600 FUZZ_PARALLEL=1`.
.PHONY: fuzz
fuzz:
	FUZZ_DIR=$(abspath build-fuzz) JOBS=$(JOBS) bash keltrin2/wiegand/fuzz/run_fuzzers.sh

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR)
