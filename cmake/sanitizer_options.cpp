// Sanitizer defaults of every program in a sanitized build (see Sanitizers.cmake). The runtime
// asks for these before main() runs; ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS override them.

// A finding ends the program with a non-zero status and a stack.
extern "C" const char* __asan_default_options() { return "halt_on_error=1"; }

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

// Leaks that belong to the libraries below us, not to our code: each allocates once per
// process and keeps it until exit on purpose.
extern "C" const char* __lsan_default_suppressions() {
  return "";
}
