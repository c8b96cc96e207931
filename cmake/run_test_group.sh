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

# Copies every line through as it comes, byte for byte (a NUL and what follows it on its line
# included), and, at the end, prints the binary's exit status and 1 when the run is to be made
# once more (0 otherwise) to its standard error. When a notice of this script follows output
# that did not end its last line, the line is ended first, so the notice stands on its own.
# Perl, not awk: mawk reads a pipe a buffer at a time, holding back the lines of a run that prints
# little, and read by lines it cuts each line at its first NUL.
scan='
my $marker = shift;
binmode STDIN;
binmode STDOUT;
$| = 1;
my ($status, $ended, $open, $tracer_crashed, $leaks, $failed, $passed);
while (defined(my $line = <STDIN>)) {
  my $at = index($line, $marker);
  my $text = $at >= 0 ? substr($line, 0, $at) : $line;
  if (length $text) {
    print $text;
    $open = substr($text, -1) ne "\n";
  }
  $tracer_crashed = 1 if index($text, "LeakSanitizer has encountered a fatal error") >= 0;
  $leaks = 1 if index($text, "ERROR: LeakSanitizer: detected memory leaks") >= 0;
  $failed = 1 if $text =~ /^\[  FAILED  \]/;
  $passed = 1 if $text =~ /^\[  PASSED  \]/;
  if ($at >= 0) {
    $status = substr($line, $at + length $marker) + 0;
    $ended = 1;
    # Whatever processes the binary left behind still print belongs to no run.
    last;
  }
}
my $again = $ended && $status != 0 && $tracer_crashed && !$leaks && !$failed && $passed;
print "\n" if $open && (!$ended || $again);
exit 1 unless $ended;
printf STDERR "%d %d\n", $status, $again ? 1 : 0;
'

# The binary's output goes to perl, perl's copy of it to this script's standard output (3), and
# perl's verdict to `verdict`.
exec 3>&1
verdict=$({ "$@" 3>&- 2>&1; echo "$marker$?"; } | perl -e "$scan" "$marker" 2>&1 1>&3 3>&-)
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
