#!/usr/bin/env bash
# Builds one libFuzzer target of its own CMake folder with clang and the address and
# undefined-behaviour sanitizers, and runs it for FUZZ_SECONDS seconds (default 60):
#
#   FUZZ_DIR=build-fuzz-x tools/fuzz/run_target.sh <folder> <program> [dictionary]
#
# It starts from the folder's stored corpus (<folder>/corpus/) and keeps what it finds in its
# working corpus under the build folder. An input that fails is written to <build>/artifacts/;
# once the fault is mended, add it to <folder>/corpus/ so that ctest replays it with every build.
# clang is installed by the Wiegand fuzzers' script, which `make fuzz` runs first.
set -euo pipefail

here=$(cd "$1" && pwd)
program=$2
dictionary=${3:-}
build=${FUZZ_DIR:-build-fuzz-$program}
seconds=${FUZZ_SECONDS:-60}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "${JOBS:-4}"

mkdir -p "$build/corpus" "$build/artifacts"
options=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/artifacts/")
[ -n "$dictionary" ] && options+=(-dict="$here/$dictionary")
"$build/$program" "${options[@]}" "$build/corpus" "$here/corpus" >"$build/$program.log" 2>&1 || true
echo "== $program: $(grep -E '^stat::number_of_executed_units' "$build/$program.log" | awk '{print $2}') executions," \
  "$(grep -E '^#[0-9]+.*(DONE|cov:)' "$build/$program.log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')"

found=$(find "$build/artifacts" -type f | wc -l)
if [ "$found" -ne 0 ]; then
  echo "Failing inputs (see $build/$program.log):"
  find "$build/artifacts" -type f
  exit 1
fi
echo "No failing input."
