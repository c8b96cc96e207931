#!/usr/bin/env bash
# The reader's start and the reader once it sits idle, against a bare Qt Quick window measured in
# the same run on the same virtual display: each program starts with a data folder of its own (a
# fresh installation, so the reader copies its demo database and shows the demo entry/exit
# screen), is left alone for SETTLE seconds, then its processor time is taken over WINDOW seconds
# (user and system, every thread: the software renderer's too) and its proportional set size (PSS:
# shared libraries counted in proportion) and resident set size read, then it is closed.
#
# Its start is timed from the moment the bench starts the process (loading the program and its
# libraries included) to the moment it is of use: for the bare window, the scene graph's report of
# its first frame rendered; for the reader, its own report (keltrin.startup.ready) that the frame
# showing its first screen has been swapped with the keyboard wedge taking reads, the moment a
# badge presented at the door is read. The reader's first frame (its empty window, or its start-up
# spinner) is shown beside it. Both are read from that first start and from a second start on the
# same data folder (the reader then finds its database, settings and QML cache in place). The
# programs alternate for RUNS runs, so load on the machine falls on all of them.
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
echo "load at the start: $(uptime)"

# The processor time of a process so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Now, in seconds since the epoch, to the microsecond.
now() { date +%s.%6N; }

# Starts the program with `home` as its home, its log in $home/out.log, each line stamped with the
# wall-clock time; the scene graph reports its frames and the reader its first usable screen. The
# moment it was started goes to $home/started.
start() {
  local home=$1
  shift
  now >"$home/started"
  HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
    ProgramData=$home/programdata \
    QT_LOGGING_RULES="qt.scenegraph.time.renderloop=true;keltrin.startup.ready.info=true" \
    QT_MESSAGE_PATTERN="%{time yyyy-MM-dd HH:mm:ss.zzz} %{category} %{message}" "$@" >"$home/out.log" 2>&1 &
}

# Seconds from the program's start to the first log line that matches `pattern`, or nothing yet.
since_start() {
  local home=$1 pattern=$2 stamp
  stamp=$(awk -v p="$pattern" '$0 ~ p {print $1 " " $2; exit}' "$home/out.log")
  [ -n "$stamp" ] || return 0
  awk -v t="$(date -d "$stamp" +%s.%N)" -v s="$(cat "$home/started")" 'BEGIN {printf "%.3f\n", t - s}'
}

# The moment a program is of use: the bare window's first frame rendered (the threaded and basic
# render loops say "frame rendered", the software one "Frame rendered"), the reader's first screen
# taking reads.
first_frame() { since_start "$1" '[Ff]rame rendered'; }
of_use() {
  if [ "$2" = reader ]; then since_start "$1" 'keltrin.startup.ready The first screen takes reads'; else first_frame "$1"; fi
}

# Prints "PSS RSS CPU USEFUL AGAIN FRAME" (KiB, KiB, CPU-seconds per second, then seconds: of use on
# a fresh data folder, of use on a second start, first frame on a fresh data folder) of one idle
# run of the program (`kind`: bare or reader) and of a second start of it on the same data folder.
measure() {
  local kind=$1
  shift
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
  local useful frame again
  useful=$(of_use "$home" "$kind")
  frame=$(first_frame "$home")
  start "$home" "$@"
  pid=$!
  for ((wait = 0; wait < 100; wait++)); do
    again=$(of_use "$home" "$kind")
    [ -n "$again" ] && break
    sleep 0.1
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
  awk -v m="$memory" -v t=$((after - before)) -v hz="$ticks" -v w="$window" -v u="${useful:-nan}" -v a="${again:-nan}" \
    -v f="${frame:-nan}" 'BEGIN {printf "%s %.4f %s %s %s\n", m, t / hz / w, u, a, f}'
}

# Three baselines: the bare window as Qt draws it by default (through Mesa's llvmpipe OpenGL where
# there is no GPU), and the bare window drawn with the renderer the reader chooses on this machine
# (Qt Quick's software renderer where there is no GPU render node). The first says what the
# reader costs against an empty window as Qt would show it; the second what the reader itself
# costs, the way of drawing set apart: the goals are set against the second. The third, a page of
# three Material controls drawn the reader's way, is shown for comparison: the share of those
# figures that the toolkit of the reader's screens takes before the reader shows anything.
if compgen -G "/dev/dri/renderD*" >/dev/null; then reader_renderer="default (GPU render node present)"; else reader_renderer="Qt Quick software (no GPU render node)"; fi
[ -n "${QT_QUICK_BACKEND:-}${QSG_RHI_BACKEND:-}" ] && reader_renderer="as set in the environment"

declare -a bare_pss bare_rss bare_cpu bare_first bare_again same_pss same_rss same_cpu same_first same_again \
  page_pss page_rss page_cpu page_first page_again app_pss app_rss app_cpu app_first app_again app_spinner
for ((run = 0; run < runs; run++)); do
  read -r p r c f a _ < <(measure bare "$bin/keltrin_bare_window")
  bare_pss+=("$p"); bare_rss+=("$r"); bare_cpu+=("$c"); bare_first+=("$f"); bare_again+=("$a")
  read -r p r c f a _ < <(measure bare "$bin/keltrin_bare_window" --reader-renderer)
  same_pss+=("$p"); same_rss+=("$r"); same_cpu+=("$c"); same_first+=("$f"); same_again+=("$a")
  read -r p r c f a _ < <(measure bare "$bin/keltrin_bare_window" --material-page)
  page_pss+=("$p"); page_rss+=("$r"); page_cpu+=("$c"); page_first+=("$f"); page_again+=("$a")
  read -r p r c f a s < <(measure reader "$bin/keltrin")
  app_pss+=("$p"); app_rss+=("$r"); app_cpu+=("$c"); app_first+=("$f"); app_again+=("$a"); app_spinner+=("$s")
done

# min median max of the arguments, in MiB, or as they are.
stats() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {printf "%8.1f %8.1f %8.1f", v[1]/1024, v[int((NR+1)/2)]/1024, v[NR]/1024}'; }
rates() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {printf "%8.3f %8.3f %8.3f", v[1], v[int((NR+1)/2)], v[NR]}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# "met" or "NOT met": whether the median `1` is at most the goal `2`.
verdict() { awk -v m="$1" -v g="$2" 'BEGIN {print (m == m + 0 && m <= g) ? "met" : "NOT met"}'; }

echo "reader's renderer on this machine: ${reader_renderer}"
echo "idle after ${settle} s, ${runs} runs each, fresh data folder each run:        min   median      max"
echo "  baseline A: bare window, Qt's default renderer, PSS MiB  $(stats "${bare_pss[@]}")"
echo "  baseline B: bare window, reader's renderer, PSS MiB      $(stats "${same_pss[@]}")"
echo "  baseline C: Material page, reader's renderer, PSS MiB    $(stats "${page_pss[@]}")"
echo "  keltrin, PSS MiB                                         $(stats "${app_pss[@]}")"
echo "  baseline A, RSS MiB                                      $(stats "${bare_rss[@]}")"
echo "  baseline B, RSS MiB                                      $(stats "${same_rss[@]}")"
echo "  baseline C, RSS MiB                                      $(stats "${page_rss[@]}")"
echo "  keltrin, RSS MiB                                         $(stats "${app_rss[@]}")"
echo "  baseline A, CPU s/s over ${window} s                          $(rates "${bare_cpu[@]}")"
echo "  baseline B, CPU s/s over ${window} s                          $(rates "${same_cpu[@]}")"
echo "  baseline C, CPU s/s over ${window} s                          $(rates "${page_cpu[@]}")"
echo "  keltrin, CPU s/s over ${window} s                             $(rates "${app_cpu[@]}")"
echo "seconds from the start of the process:"
echo "  baseline A, first frame, fresh                           $(rates "${bare_first[@]}")"
echo "  baseline A, first frame, second start                    $(rates "${bare_again[@]}")"
echo "  baseline B, first frame, fresh                           $(rates "${same_first[@]}")"
echo "  baseline B, first frame, second start                    $(rates "${same_again[@]}")"
echo "  baseline C, first frame, fresh                           $(rates "${page_first[@]}")"
echo "  baseline C, first frame, second start                    $(rates "${page_again[@]}")"
echo "  keltrin, first frame (window or spinner), fresh          $(rates "${app_spinner[@]}")"
echo "  keltrin, first screen taking reads, fresh data folder    $(rates "${app_first[@]}")"
echo "  keltrin, first screen taking reads, second start         $(rates "${app_again[@]}")"
# Each run's ratio to the baseline run beside it.
ratios() {
  local -n app=$1 bare=$2
  for ((run = 0; run < runs; run++)); do awk -v a="${app[run]}" -v b="${bare[run]}" 'BEGIN {print a / b}'; done
}
# Each run's difference from the baseline run beside it.
deltas() {
  local -n app=$1 bare=$2
  for ((run = 0; run < runs; run++)); do echo "$((app[run] - bare[run]))"; done
}
mapfile -t fresh_ratios < <(ratios app_first same_first)
mapfile -t again_ratios < <(ratios app_again same_again)
mapfile -t pss_deltas < <(deltas app_pss same_pss)
mapfile -t default_ratios < <(ratios app_first bare_first)
mapfile -t default_deltas < <(deltas app_pss bare_pss)
mapfile -t page_again_ratios < <(ratios page_again same_again)
mapfile -t page_deltas < <(deltas page_pss same_pss)
pss_median=$(awk -v m="$(median "${pss_deltas[@]}")" 'BEGIN {print m / 1024}')
echo "against baseline B (the bare window drawn the same way), each run against the run beside it:"
echo "  first screen taking reads / first frame, fresh          $(rates "${fresh_ratios[@]}")   goal 3x: $(verdict "$(median "${fresh_ratios[@]}")" 3)"
echo "  first screen taking reads / first frame, second start   $(rates "${again_ratios[@]}")   goal 2x: $(verdict "$(median "${again_ratios[@]}")" 2)"
echo "  keltrin PSS - baseline PSS, MiB                         $(stats "${pss_deltas[@]}")   goal +16: $(verdict "$pss_median" 16)"
echo "baseline C (the Material page) against baseline B, each run against the run beside it:"
echo "  first frame / first frame, second start                  $(rates "${page_again_ratios[@]}")"
echo "  PSS - baseline PSS, MiB                                  $(stats "${page_deltas[@]}")"
echo "against baseline A (Qt's default renderer), for comparison:"
echo "  first screen taking reads / first frame, fresh          $(rates "${default_ratios[@]}")"
echo "  keltrin PSS - baseline PSS, MiB                         $(stats "${default_deltas[@]}")"
awk -v c="$(median "${app_cpu[@]}")" \
  'BEGIN {printf "keltrin CPU median %.3f s/s, goal 0.05: %s\n", c, c <= 0.05 ? "met" : "NOT met"}'
echo "load at the end: $(uptime)"
