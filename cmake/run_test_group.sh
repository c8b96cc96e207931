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
output=$(mktemp) || exit 1
trap 'rm -f "$output"' EXIT
"$@" >"$output" 2>&1
status=$?
cat "$output"
if [ "$status" -ne 0 ] &&
   grep -q "LeakSanitizer has encountered a fatal error" "$output" &&
   ! grep -q "ERROR: LeakSanitizer: detected memory leaks" "$output" &&
   ! grep -q "^\[  FAILED  \]" "$output" &&
   grep -q "^\[  PASSED  \]" "$output"; then
  echo "run_test_group: the leak checker's tracer crashed after every case had passed; running the group once more"
  "$@"
  status=$?
fi
exit "$status"
