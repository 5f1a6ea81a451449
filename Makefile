# Entry points; see README.md. Builds use at most two parallel jobs.
BUILD_DIR ?= build
JOBS ?= 2

.PHONY: deps configure build run sample test test-asan test-windows fuzz-build fuzz fuzz-ci \
	bench bench-export bench-viewer bench-window windows-release clean

deps:
	@./scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/app/mardevin

# A small PAB archive and ICC file to try the program on, in UTF-8 and in Windows-1252
# (bench/sample_files.h), written into $(SAMPLE_DIR).
SAMPLE_DIR ?= samples
sample: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target generate_samples
	@./$(BUILD_DIR)/bench/generate_samples $(SAMPLE_DIR)

# The tests, then a short run of every fuzz target from its seed corpus, then the same
# tests again under AddressSanitizer, LeakSanitizer and UBSan, then the Qt-free tests
# cross-built for Windows and run under Wine.
test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory fuzz-ci
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-windows

ASAN_BUILD_DIR ?= build-asan
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DMARDEVIN_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	cd $(ASAN_BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# Everything but the window, cross-built with mingw-w64 and tested under Wine; the
# dependencies but Qt are built from Debian's sources into a cache outside the checkout
# (scripts/windows/build-deps.sh).
WINDOWS_BUILD_DIR ?= build-windows-noqt
test-windows:
	@BUILD_DIR=$(WINDOWS_BUILD_DIR) JOBS=$(JOBS) ./scripts/windows/build.sh --without-qt

# libFuzzer targets (fuzz/), built with Clang in a project of their own.
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600
fuzz-build: deps
	@cmake -S fuzz -B $(FUZZ_BUILD_DIR) -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)

# Each target for FUZZ_SECONDS, growing a kept corpus.
fuzz: fuzz-build
	./fuzz/run_fuzzers.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) keep

# Each target for 30 seconds from its seed corpus.
fuzz-ci: fuzz-build
	./fuzz/run_fuzzers.sh $(FUZZ_BUILD_DIR) 30 ci

bench: build
	./$(BUILD_DIR)/bench/decode_cut_bench

# The whole export of 1,000,000 generated articles (files kept in $(BENCH_DIR)): stage by
# stage, each stage's CPU beside its own limit, with a breakdown of the memory; then the
# whole mardevin-cli export and json commands against unzip -p and an ISA-L inflate, pinned
# to PINNED_CPUS and unpinned (or on UNPINNED_CPUS), RUNS rounds, medians of wall time, CPU
# and peak, ratios, and the workbook against zlib level 6. BASELINE_CLI, another build's
# mardevin-cli, runs side by side. Builds only the programs it runs.
BENCH_DIR ?= /tmp/mardevin-bench
ARTICLES ?= 1000000
RUNS ?= 5
PINNED_CPUS ?= 0,1
UNPINNED_CPUS ?=
BASELINE_CLI ?=
bench-export: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target mardevin-cli export_bench inflate_bench \
	  generate_trade_files
	./$(BUILD_DIR)/bench/generate_trade_files $(BENCH_DIR) $(ARTICLES)
	taskset -c $(PINNED_CPUS) ./$(BUILD_DIR)/bench/export_bench $(BENCH_DIR)/pab-$(ARTICLES).zip \
	  $(BENCH_DIR)/icc-$(ARTICLES).txt $(BENCH_DIR)/export.xlsx
	PINNED_CPUS=$(PINNED_CPUS) UNPINNED_CPUS=$(UNPINNED_CPUS) BASELINE_CLI=$(BASELINE_CLI) \
	  ./bench/whole_export.sh ./$(BUILD_DIR)/cli/mardevin-cli ./$(BUILD_DIR)/bench/inflate_bench \
	  $(BENCH_DIR)/pab-$(ARTICLES).zip $(BENCH_DIR)/icc-$(ARTICLES).txt $(BENCH_DIR)/export.xlsx \
	  $(RUNS)

# The JSON viewer on 1,000,000 generated ARTLEV rows, on Qt's offscreen platform.
bench-viewer: build
	QT_QPA_PLATFORM=offscreen ./$(BUILD_DIR)/bench/json_viewer_bench

# The export of $(ARTICLES) generated articles as the window runs it (offscreen, test mode),
# against mardevin-cli export, RUNS rounds: medians, the ratio, how long the UI thread kept
# input waiting, and the viewer's first paint. Builds only the programs it runs.
bench-window: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target window_export_bench mardevin-cli \
	  generate_trade_files
	./$(BUILD_DIR)/bench/generate_trade_files $(BENCH_DIR) $(ARTICLES)
	QT_QPA_PLATFORM=offscreen ARTLEV_UI_TEST_MODE=1 ./$(BUILD_DIR)/bench/window_export_bench \
	  $(BENCH_DIR)/pab-$(ARTICLES).zip $(BENCH_DIR)/icc-$(ARTICLES).txt $(RUNS) \
	  ./$(BUILD_DIR)/cli/mardevin-cli

# dist/mardevin-windows-x86_64.zip: cross-built with mingw-w64, tested under Wine.
windows-release:
	./scripts/windows/release.sh

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(FUZZ_BUILD_DIR) $(WINDOWS_BUILD_DIR)
