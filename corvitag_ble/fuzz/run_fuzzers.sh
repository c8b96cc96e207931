#!/usr/bin/env bash
# Builds the settings frames' fuzz target with clang's libFuzzer and the address and
# undefined-behaviour sanitizers, and runs it for FUZZ_SECONDS seconds (default 60).
#
# It starts from the stored corpus (corpus/settings_frames/) and keeps what it finds in its
# working corpus under the build folder. An input that fails is written to <build>/artifacts/;
# once the fault is mended, add it to corpus/settings_frames/ so that ctest replays it with every
# build. clang is installed by the Wiegand fuzzers' script, which `make fuzz` runs first.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${FUZZ_DIR:-build-fuzz-ble}
seconds=${FUZZ_SECONDS:-60}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "${JOBS:-4}"

mkdir -p "$build/corpus" "$build/artifacts"
"$build/ble_fuzz_settings_frames" -max_total_time="$seconds" -print_final_stats=1 \
  -dict="$here/settings_frames.dict" -artifact_prefix="$build/artifacts/" \
  "$build/corpus" "$here/corpus/settings_frames" >"$build/settings_frames.log" 2>&1 || true
echo "== settings_frames: $(grep -E '^stat::number_of_executed_units' "$build/settings_frames.log" | awk '{print $2}') executions"

found=$(find "$build/artifacts" -type f | wc -l)
if [ "$found" -ne 0 ]; then
  echo "Failing inputs (see $build/settings_frames.log):"
  find "$build/artifacts" -type f
  exit 1
fi
echo "No failing input."
