// Sanitizer defaults of every program in a sanitized build (see Sanitizers.cmake). The runtime
// asks for these before main() runs; ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS override them.

// A finding ends the program with a non-zero status and a stack.
#ifndef KELTRIN_LEAK_CHECK_ON_REQUEST
extern "C" const char* __asan_default_options() { return "halt_on_error=1"; }
#else
// On a real display the program loads the system's OpenGL driver (Mesa), which leaks and is
// unloaded before the leak check runs, leaving nothing to recognise its leaks by: every session
// would end with a report and exit status 1. The tests that run the program ask for the check
// (ASAN_OPTIONS=detect_leaks=1), on a display without that driver.
extern "C" const char* __asan_default_options() { return "halt_on_error=1:detect_leaks=0"; }
#endif

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

// Leaks that belong to the libraries under Qt, not to our code. Qt Multimedia's sound-server
// connection is made once per process and never closed, and PulseAudio frees neither it nor the
// operations still pending on it; GLib (under GStreamer) allocates for good while it loads, and so
// does the SRT library that GStreamer's plugin scan loads (libsrt-gnutls). Our
// own code calls libpulse only for the system volume, whose connection and operations are ended
// and released explicitly; a leak there would hide behind the first line.
//
// GStreamer's Vulkan device provider, which Qt Multimedia's device monitor starts once per
// process, drops the message it formats when no Vulkan driver answers
// (gst_vulkan_error_to_g_error). Its stack ends inside the C library's vasprintf, which keeps no
// frame pointer, so the sanitizer's fast unwinder never sees a GStreamer frame to name; the entry
// names vasprintf, which only C libraries call: our C++ formats with QString.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpulse.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libsrt-gnutls.so\n"
         "leak:__vasprintf_internal\n";
}
