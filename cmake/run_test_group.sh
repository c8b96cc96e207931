#!/bin/sh
# Runs one group of a test binary's cases (cmake/KeltrinTestGroups.cmake): `run_test_group.sh
# BINARY ARGS...`, with the binary's output and exit status.
#
# In a sanitized build the leak check runs as the process exits, from a tracer thread that stops
# every other thread and reads their stacks. Now and then that tracer itself crashes, reading a
# thread that GLib or GStreamer is ending at that moment ("Tracer caught signal 11" ...
# "LeakSanitizer has encountered a fatal error"): no leak was found and no case failed, the check
# just did not finish. Such a run is made once more, whole, and its result is the group's. A run
# whose cases failed, or whose check reported leaks, is never run again.
#
# The output reaches the log line by line as the group prints it, so a group that hangs until
# ctest stops it at its timeout shows how far it came. ctest stops it with SIGKILL, sent to this
# script and every process under it, where no trap runs: nothing of a run is kept in a file that
# could stay behind. Its lines are read as they pass, and what decides a second run is noted on
# the way.

# Ends the run's output: the binary's exit status follows it. Output that does not end its last
# line puts this on that line, after the output's own text.
marker="run_test_group:$$:exit status "

# Copies every line through as it comes and, at the end, prints the binary's exit status and 1
# when the run is to be made once more (0 otherwise) to its standard error.
scan='
{
  at = index($0, marker)
  if (at > 0) {
    if (at > 1) printf "%s", substr($0, 1, at - 1)
    status = substr($0, at + length(marker)) + 0
    ended = 1
    # Whatever processes the binary left behind still print belongs to no run.
    exit
  }
  print
  fflush()
}
/LeakSanitizer has encountered a fatal error/ { tracer_crashed = 1 }
/ERROR: LeakSanitizer: detected memory leaks/ { leaks = 1 }
/^\[  FAILED  \]/ { failed = 1 }
/^\[  PASSED  \]/ { passed = 1 }
END {
  fflush()
  if (!ended) exit 1
  again = status != 0 && tracer_crashed && !leaks && !failed && passed
  printf "%d %d\n", status, again > "/dev/stderr"
}'

# mawk reads a pipe a buffer at a time, holding back the lines of a run that prints little,
# unless it is told to read by lines.
by_line=
case $(awk -W version 2>&1) in
  mawk*) by_line='-W interactive' ;;
esac

# The binary's output goes to awk, awk's copy of it to this script's standard output (3), and
# awk's verdict to `verdict`.
exec 3>&1
verdict=$({ "$@" 3>&- 2>&1; echo "$marker$?"; } | awk $by_line -v marker="$marker" "$scan" 2>&1 1>&3 3>&-)
exec 3>&-
status=${verdict% *}
again=${verdict#* }
case "$status" in
  '' | *[!0-9]*)
    echo "run_test_group: the run's exit status was not seen${verdict:+ ($verdict)}"
    exit 1
    ;;
esac
if [ "$again" = 1 ]; then
  echo "run_test_group: the leak checker's tracer crashed after every case had passed; running the group once more"
  "$@"
  status=$?
fi
exit "$status"
