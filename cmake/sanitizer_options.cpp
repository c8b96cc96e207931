// Sanitizer defaults of every program in a sanitized build (see Sanitizers.cmake). The runtime
// asks for these before main() runs; ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS override them.

// A finding ends the program with a non-zero status and a stack.
extern "C" const char* __asan_default_options() { return "halt_on_error=1"; }

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

// Leaks that belong to the libraries under Qt, not to our code. Qt Multimedia's sound-server
// connection is made once per process and never closed, and PulseAudio frees neither it nor the
// operations still pending on it; GLib (under GStreamer) allocates for good while it loads. Our
// code calls neither library itself, so no leak of ours can hide behind these.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpulse.so\n"
         "leak:libglib-2.0.so\n";
}
