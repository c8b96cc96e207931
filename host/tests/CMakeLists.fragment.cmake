keltrin_test(host_core_tests SOURCES tests/text_test.cpp tests/geometry_test.cpp tests/window_test.cpp LINK host_core)
