#!/usr/bin/env bash
# Builds the Wiegand decoder's fuzz targets with clang's libFuzzer and the address and
# undefined-behaviour sanitizers, and runs each for FUZZ_SECONDS seconds (default 60), one after
# the other, or side by side with FUZZ_PARALLEL=1 (one core each).
#
# Each target starts from the stored corpus (corpus/<target>/) and keeps what it finds in its
# working corpus under the build folder. An input that fails is written to
# <build>/artifacts/<target>/; once the fault is mended, add it to corpus/<target>/ so that ctest
# replays it with every build.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${FUZZ_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
targets=(definitions read fascn)

# clang and its libFuzzer runtime, from Debian, when they are missing.
if ! command -v clang++ >/dev/null 2>&1 || ! compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing clang and its libFuzzer runtime"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang libclang-rt-dev
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "${JOBS:-4}"

run() {
  local target=$1
  mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
  "$build/wiegand_fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -dict="$here/$target.dict" -artifact_prefix="$build/artifacts/$target/" \
    "$build/corpus/$target" "$here/corpus/$target" >"$build/$target.log" 2>&1 || true
  echo "== $target: $(grep -E '^stat::number_of_executed_units' "$build/$target.log" | awk '{print $2}') executions"
}

if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
  for target in "${targets[@]}"; do run "$target" & done
  wait
else
  for target in "${targets[@]}"; do run "$target"; done
fi

found=$(find "$build/artifacts" -type f | wc -l)
if [ "$found" -ne 0 ]; then
  echo "Failing inputs (see $build/<target>.log):"
  find "$build/artifacts" -type f
  exit 1
fi
echo "No failing input."
