# The two set-up commands of a fresh machine are `make run` and `make test`; each installs what
# is missing, configures, builds and then starts the reader or runs every test.

BUILD_DIR ?= build
BUILD_TYPE ?= Debug
# The Debug build runs with the address and undefined-behaviour sanitizers, so a memory fault
# that an unsanitized build happens to survive fails the tests; `make test-release` runs the
# same tests optimised and unsanitized.
SANITIZE ?= address,undefined
RELEASE_DIR ?= build-release
BENCH_DIR ?= $(RELEASE_DIR)
JOBS ?= $(shell nproc)

.PHONY: run test test-release build deps configure bench screenshot gallery windows clean explore

deps:
	@bash scripts/install-deps.sh

# One stamp per configuration: a build folder made with other settings is configured again.
comma := ,
CONFIG_STAMP = $(BUILD_DIR)/.keltrin-config-$(BUILD_TYPE)-$(or $(subst $(comma),+,$(SANITIZE)),plain)
$(CONFIG_STAMP):
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKELTRIN_SANITIZE=$(SANITIZE) \
	  -DKELTRIN_WINDOWS_JOBS=$(JOBS)
	rm -f $(BUILD_DIR)/.keltrin-config-*
	touch $@

configure: deps $(CONFIG_STAMP)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300

test-release:
	$(MAKE) test BUILD_DIR=$(RELEASE_DIR) BUILD_TYPE=Release SANITIZE=

run: build
	$(BUILD_DIR)/bin/keltrin

# A PNG of the window on a virtual display: `make screenshot SECONDS=5 OUT=shot.png`.
SECONDS ?= 5
OUT ?= screenshot.png
screenshot: build
	BUILD_DIR=$(abspath $(BUILD_DIR)) tools/screenshot.sh $(SECONDS) $(OUT)

# The exploration test for as long as asked: `make explore SECONDS=1800 SEED=7 SETUPS=all` walks
# every reader (or those named: SETUPS=demo,login_portrait) in turn, a seed each from SEED on, in
# the sanitized build, and ends with what it reached and checked. Ten minutes unless SECONDS is
# given on the command line (the screenshot's five-second default is not meant for it).
SEED ?= 1
SETUPS ?= all
EXPLORE_SECONDS = $(if $(filter command line environment,$(origin SECONDS)),$(SECONDS),600)
explore: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target keltrin_exploration_tests
	python3 tools/testing/explore.py $(BUILD_DIR)/tests/keltrin_exploration_tests $(EXPLORE_SECONDS) $(SEED) $(SETUPS)

# Every element of the shared UI kit in its states, as PNG files in build/gallery/.
gallery: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target keltrin-kit-gallery
	BUILD_DIR=$(abspath $(BUILD_DIR)) tools/kit_gallery.sh

# The Windows program, cross-compiled with mingw-w64 into build-win/bin (keltrin.exe beside its
# data folder), with the tests that host_wine_tests runs under Wine in build-win/tests.
WINDOWS_DIR ?= build-win
windows: deps
	cmake -S . -B $(WINDOWS_DIR) -G Ninja --toolchain cmake/toolchains/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WINDOWS_DIR) -j $(JOBS)

# The muster bench takes 200 reads: each also runs the bare statements, seconds apiece on its site.
bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTRIN_SANITIZE=
	cmake --build $(BENCH_DIR) -j $(JOBS) --target keltrin_bench keltrin_database_bench keltrin_activity_upload_bench \
	  keltrin keltrin_bare_window keltrin_sync_bench keltrin_sync_apply_bench keltrin_scan_decision_bench \
	  keltrin_wiegand_load_bench keltrin_activity_wipe_bench keltrin_board_link_bench keltrin_reader_poll_bench \
	  keltrin_badge_layout_bench keltrin_badge_parse_bench keltrin_badge_show_bench keltrin_redaction_bench \
	  keltrin_muster_bench keltrin_history_search_bench \
	  keltrin_media_upload_bench keltrin_guard_tour_scan_bench keltrin_guard_tour_map_bench keltrin_engine_shell
	$(BENCH_DIR)/bench/keltrin_bench
	$(BENCH_DIR)/bench/keltrin_database_bench
	$(BENCH_DIR)/bench/keltrin_activity_upload_bench
	$(BENCH_DIR)/bench/keltrin_sync_bench
	$(BENCH_DIR)/bench/keltrin_sync_apply_bench
	$(BENCH_DIR)/bench/keltrin_scan_decision_bench
	$(BENCH_DIR)/bench/keltrin_wiegand_load_bench
	$(BENCH_DIR)/bench/keltrin_activity_wipe_bench
	$(BENCH_DIR)/bench/keltrin_board_link_bench
	$(BENCH_DIR)/bench/keltrin_reader_poll_bench
	$(BENCH_DIR)/bench/keltrin_badge_layout_bench
	$(BENCH_DIR)/bench/keltrin_badge_parse_bench
	$(BENCH_DIR)/bench/keltrin_badge_show_bench
	$(BENCH_DIR)/bench/keltrin_redaction_bench
	$(BENCH_DIR)/bench/keltrin_muster_bench 100000 50000 200
	$(BENCH_DIR)/bench/keltrin_history_search_bench
	$(BENCH_DIR)/bench/keltrin_media_upload_bench
	$(BENCH_DIR)/bench/keltrin_guard_tour_scan_bench
	$(BENCH_DIR)/bench/keltrin_guard_tour_map_bench
	bench/idle_memory.sh $(BENCH_DIR)/bin

# The fuzzers of the Wiegand decoder, then the one of the door-controller board's answers, then
# the one of the reader stream's messages, then those of the server's badge layouts and of the
# setup codes, then the one of the Bluetooth reader's settings notifications, with clang's
# libFuzzer: `make fuzz FUZZ_SECONDS=600 FUZZ_PARALLEL=1`. All run; any failing fails.
.PHONY: fuzz
fuzz:
	status=0; \
	FUZZ_DIR=$(abspath build-fuzz) JOBS=$(JOBS) bash keltrin2/wiegand/fuzz/run_fuzzers.sh || status=1; \
	FUZZ_DIR=$(abspath build-fuzz-board) JOBS=$(JOBS) bash keltrin2/mode/ondrel/fuzz/run_fuzzers.sh || status=1; \
	FUZZ_DIR=$(abspath build-fuzz-stream) JOBS=$(JOBS) bash ktr_server_sync/fuzz/run_fuzzers.sh || status=1; \
	FUZZ_DIR=$(abspath build-fuzz-badge-layout) JOBS=$(JOBS) bash tools/fuzz/run_target.sh keltrin2/badge_layout/fuzz \
	  badge_layout_fuzz_badge_layout badge_layout.dict || status=1; \
	FUZZ_DIR=$(abspath build-fuzz-setup) JOBS=$(JOBS) bash tools/fuzz/run_target.sh keltrin2/setup/fuzz \
	  setup_fuzz_setup_codes setup_codes.dict || status=1; \
	FUZZ_DIR=$(abspath build-fuzz-ble) JOBS=$(JOBS) bash corvitag_ble/fuzz/run_fuzzers.sh || status=1; \
	exit $$status

clean:
	rm -rf $(BUILD_DIR) $(RELEASE_DIR) $(BENCH_DIR) $(WINDOWS_DIR)
