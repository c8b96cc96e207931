#!/usr/bin/env bash
# The reader once it sits idle, against a bare Qt Quick window measured in the same run on the
# same virtual display: each program starts with a data folder of its own (a fresh installation,
# so the reader copies its demo database and shows the demo entry/exit screen), is left alone for
# SETTLE seconds, then its processor time is taken over WINDOW seconds (user and system, every
# thread: the software renderer's too) and its proportional set size (PSS: shared libraries
# counted in proportion) and resident set size read, then it is closed. Its first frame is the
# moment, in seconds since the process started, that the scene graph reports its first frame
# rendered; it is read from that start and from a second start on the same data folder (the
# reader then finds its database and settings in place). The two programs alternate for RUNS
# runs, so load on the machine falls on both.
#
#   bench/idle_memory.sh BIN_DIR [RUNS=3] [SETTLE=10] [WINDOW=30]
set -euo pipefail
bin=${1:?the folder holding keltrin and keltrin_bare_window}
runs=${2:-3}
settle=${3:-10}
window=${4:-30}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ticks=$(getconf CLK_TCK)

# The processor time of a process so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Starts the program with `home` as its home, its log in $home/out.log; the scene graph reports
# its frames with the time since the process started.
start() {
  local home=$1
  shift
  HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
    ProgramData=$home/programdata QT_LOGGING_RULES="qt.scenegraph.time.renderloop=true" \
    QT_MESSAGE_PATTERN="%{time process} %{category} %{message}" "$@" >"$home/out.log" 2>&1 &
}

# Seconds from the process's start to its first rendered frame, from its log.
first_frame() { awk '/frame rendered/ {print $1; exit}' "$1/out.log"; }

# Prints "PSS RSS CPU FIRST SECOND" (KiB, KiB, CPU-seconds per second, seconds, seconds) of one
# idle run of the program and of a second start of it on the same data folder.
measure() {
  local home
  home=$(mktemp -d "$scratch/home.XXXXXX")
  # A home of its own: the reader's first start writes its settings, secure store and database
  # there.
  start "$home" "$@"
  local pid=$!
  sleep "$settle"
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "$1 ended early:" >&2
    cat "$home/out.log" >&2
    exit 1
  fi
  local before after
  before=$(cpu_ticks "$pid")
  sleep "$window"
  after=$(cpu_ticks "$pid")
  local memory
  memory=$(awk '/^Pss:/ {pss=$2} /^Rss:/ {rss=$2} END {print pss, rss}' "/proc/$pid/smaps_rollup")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  local first again
  first=$(first_frame "$home")
  start "$home" "$@"
  pid=$!
  for ((wait = 0; wait < 100; wait++)); do
    again=$(first_frame "$home")
    [ -n "$again" ] && break
    sleep 0.1
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
  awk -v m="$memory" -v t=$((after - before)) -v hz="$ticks" -v w="$window" -v f="${first:-nan}" -v a="${again:-nan}" \
    'BEGIN {printf "%s %.4f %s %s\n", m, t / hz / w, f, a}'
}

declare -a bare_pss bare_rss bare_cpu bare_first bare_again app_pss app_rss app_cpu app_first app_again
for ((run = 0; run < runs; run++)); do
  read -r p r c f a < <(measure "$bin/keltrin_bare_window")
  bare_pss+=("$p"); bare_rss+=("$r"); bare_cpu+=("$c"); bare_first+=("$f"); bare_again+=("$a")
  read -r p r c f a < <(measure "$bin/keltrin")
  app_pss+=("$p"); app_rss+=("$r"); app_cpu+=("$c"); app_first+=("$f"); app_again+=("$a")
done

# min median max of the arguments, in MiB, or as they are.
stats() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {printf "%8.1f %8.1f %8.1f", v[1]/1024, v[int((NR+1)/2)]/1024, v[NR]/1024}'; }
rates() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {printf "%8.3f %8.3f %8.3f", v[1], v[int((NR+1)/2)], v[NR]}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

echo "idle after ${settle} s, ${runs} runs each, fresh data folder each run:  min   median      max"
echo "  bare Qt Quick window (baseline), PSS MiB          $(stats "${bare_pss[@]}")"
echo "  keltrin, PSS MiB                                  $(stats "${app_pss[@]}")"
echo "  bare Qt Quick window (baseline), RSS MiB          $(stats "${bare_rss[@]}")"
echo "  keltrin, RSS MiB                                  $(stats "${app_rss[@]}")"
echo "  bare Qt Quick window (baseline), CPU s/s over ${window} s $(rates "${bare_cpu[@]}")"
echo "  keltrin, CPU s/s over ${window} s                     $(rates "${app_cpu[@]}")"
echo "  bare Qt Quick window (baseline), first frame s    $(rates "${bare_first[@]}")"
echo "  keltrin, first frame s, fresh data folder         $(rates "${app_first[@]}")"
echo "  bare Qt Quick window (baseline), again s          $(rates "${bare_again[@]}")"
echo "  keltrin, first frame s, second start              $(rates "${app_again[@]}")"
# Each run's ratio to the baseline run beside it.
ratios() {
  local -n app=$1 bare=$2
  for ((run = 0; run < runs; run++)); do awk -v a="${app[run]}" -v b="${bare[run]}" 'BEGIN {print a / b}'; done
}
mapfile -t fresh_ratios < <(ratios app_first bare_first)
mapfile -t again_ratios < <(ratios app_again bare_again)
echo "  first frame / baseline's, fresh data folder       $(rates "${fresh_ratios[@]}")   goal 2x"
echo "  first frame / baseline's, second start            $(rates "${again_ratios[@]}")   goal 1.5x"
# Each run's difference from the baseline run beside it.
deltas=()
for ((run = 0; run < runs; run++)); do deltas+=("$((app_pss[run] - bare_pss[run]))"); done
echo "  keltrin PSS - baseline PSS, MiB                   $(stats "${deltas[@]}")"
awk -v a="$(median "${app_pss[@]}")" -v b="$(median "${bare_pss[@]}")" -v c="$(median "${app_cpu[@]}")" \
  'BEGIN {printf "  PSS median %.1f MiB above the bare window (%.2fx), goal +32 MiB: %s; CPU median %.3f s/s, goal 0.05: %s\n",
          (a-b)/1024, a/b, (a-b)/1024 <= 32 ? "met" : "NOT met", c, c <= 0.05 ? "met" : "NOT met"}'
