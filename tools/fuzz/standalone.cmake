# What a fuzz folder's CMakeLists.txt includes when it is configured on its own with clang
# (`make fuzz`, through tools/fuzz/run_target.sh): C++20, clang required, and
# keltrin_fuzz_program(), which builds the libFuzzer program from the entry point and the code it
# tests, both with the address and undefined-behaviour sanitizers and as the reader's build
# compiles them.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz target needs clang's libFuzzer: configure with CMAKE_CXX_COMPILER=clang++")
endif()
get_filename_component(KELTRIN_ROOT ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)

# keltrin_fuzz_program(<program> <entry.cpp> SOURCES <code tested...> LINK <libraries...>)
function(keltrin_fuzz_program program entry)
  cmake_parse_arguments(FUZZ "" "" "SOURCES;LINK" ${ARGN})
  set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_library(${program}_code STATIC ${FUZZ_SOURCES})
  target_include_directories(${program}_code PUBLIC ${KELTRIN_ROOT})
  target_link_libraries(${program}_code PUBLIC ${FUZZ_LINK})
  target_compile_definitions(${program}_code PUBLIC QT_NO_KEYWORDS QT_NO_CAST_TO_ASCII QT_USE_QSTRINGBUILDER)
  target_compile_options(${program}_code PUBLIC -g -O1 ${sanitizers} -fsanitize=fuzzer-no-link)
  target_link_options(${program}_code PUBLIC ${sanitizers})
  add_executable(${program} ${entry})
  target_link_libraries(${program} PRIVATE ${program}_code)
  target_link_options(${program} PRIVATE -fsanitize=fuzzer)
endfunction()
