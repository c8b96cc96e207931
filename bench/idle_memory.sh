#!/usr/bin/env bash
# The reader's memory once it sits idle, against a bare Qt Quick window measured in the same run
# on the same virtual display: each program is started, left alone for SETTLE seconds, its
# proportional set size (PSS: shared libraries counted in proportion) and resident set size read,
# then it is closed. The two alternate for RUNS runs, so load on the machine falls on both.
#
#   bench/idle_memory.sh BIN_DIR [RUNS=3] [SETTLE=5]
set -euo pipefail
bin=${1:?the folder holding keltrin and keltrin_bare_window}
runs=${2:-3}
settle=${3:-5}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
# A home of its own: the reader's first start writes its settings and secure store there.
export HOME=$state XDG_DATA_HOME=$state/data XDG_CONFIG_HOME=$state/config ProgramData=$state/programdata

# Prints "PSS RSS" in KiB of one idle run of the program.
measure() {
  "$@" >"$state/out.log" 2>&1 &
  local pid=$!
  sleep "$settle"
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "$1 ended early:" >&2
    cat "$state/out.log" >&2
    exit 1
  fi
  awk '/^Pss:/ {pss=$2} /^Rss:/ {rss=$2} END {print pss, rss}' "/proc/$pid/smaps_rollup"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

declare -a bare_pss bare_rss app_pss app_rss
for ((run = 0; run < runs; run++)); do
  read -r p r < <(measure "$bin/keltrin_bare_window")
  bare_pss+=("$p"); bare_rss+=("$r")
  read -r p r < <(measure "$bin/keltrin")
  app_pss+=("$p"); app_rss+=("$r")
done

# min median max of the arguments, in MiB.
stats() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {printf "%7.1f %7.1f %7.1f", v[1]/1024, v[int((NR+1)/2)]/1024, v[NR]/1024}'; }
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

echo "idle memory after ${settle} s, ${runs} runs each (MiB):       min  median     max"
echo "  bare Qt Quick window (baseline), PSS     $(stats "${bare_pss[@]}")"
echo "  keltrin, PSS                             $(stats "${app_pss[@]}")"
echo "  bare Qt Quick window (baseline), RSS     $(stats "${bare_rss[@]}")"
echo "  keltrin, RSS                             $(stats "${app_rss[@]}")"
awk -v a="$(median "${app_pss[@]}")" -v b="$(median "${bare_pss[@]}")" \
  'BEGIN {printf "  keltrin PSS median: %.1f MiB above the bare window (%.2fx)\n", (a-b)/1024, a/b}'
