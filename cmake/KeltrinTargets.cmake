# Project-wide conventions for our own targets (third-party code gets its own flags).

# A warning stops the project's own builds: Debug and Release, the build types of `make test`,
# `make test-release`, `make bench` and CI. Any other build type is a packager's (RelWithDebInfo,
# MinSizeRel, none), made with flags and compilers this project does not try; there the warnings
# are shown and the build goes on. ON or OFF decides for every build type.
set(KELTRIN_WERROR AUTO CACHE STRING
  "Treat warnings in our own code as errors: ON, OFF, or AUTO (on in Debug and Release builds only)")
set_property(CACHE KELTRIN_WERROR PROPERTY STRINGS AUTO ON OFF)
if(KELTRIN_WERROR STREQUAL "AUTO")
  if(CMAKE_BUILD_TYPE MATCHES "^(Debug|Release)$")
    set(KELTRIN_WARNINGS_AS_ERRORS ON)
  else()
    set(KELTRIN_WARNINGS_AS_ERRORS OFF)
  endif()
elseif(KELTRIN_WERROR)
  set(KELTRIN_WARNINGS_AS_ERRORS ON)
else()
  set(KELTRIN_WARNINGS_AS_ERRORS OFF)
endif()

function(keltrin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
  if(KELTRIN_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # No implicit QString -> char* and no string -> QUrl: both hide encoding and parsing mistakes.
  # Qt's bare signal/slot keywords clash with other libraries' identifiers.
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING QT_USE_QSTRINGBUILDER)
endfunction()

# keltrin_unity_build(target): compiles the target's sources eight at a time. Most of a source's
# compile time goes to the Qt, test and application headers it parses, which a batch parses once:
# a clean build takes a fraction of the processor time. Every package library and test program
# is built this way.
# Sources of one target must then not define the same names in their anonymous namespaces. A file-local type in a coroutine's frame is reported
# by GCC as soon as its source is not the unit's main file: that warning is off for these.
option(KELTRIN_UNITY_BUILD "Compile the large targets' sources in batches" ON)
function(keltrin_unity_build target)
  if(KELTRIN_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# The sanitized build's libraries are shared. Linked statically, each of its forty-odd test
# programs carried its own copy of the whole instrumented application (some 400 MB apiece, over
# 20 GB for one build folder, more than some build machines have free); shared, the application
# is on disk once and each test program holds only its tests. The optimised build stays static:
# it is what ships and what the start-up and memory figures are measured on.
if(KELTRIN_SANITIZE)
  set(_keltrin_shared_default ON)
else()
  set(_keltrin_shared_default OFF)
endif()
option(KELTRIN_SHARED_LIBRARIES "Build the packages and the application code as shared libraries"
  ${_keltrin_shared_default})
if(KELTRIN_SHARED_LIBRARIES)
  set(KELTRIN_LIBRARY_TYPE SHARED)
  # A shared library is whole anyway: whatever registers itself when loaded is there.
  set(KELTRIN_APP_WHOLE keltrin_app)
else()
  set(KELTRIN_LIBRARY_TYPE STATIC)
  # Parts of the application are reached only through registrations made when it loads, which a
  # plain static link would drop as unreferenced.
  set(KELTRIN_APP_WHOLE "$<LINK_LIBRARY:WHOLE_ARCHIVE,keltrin_app>")
endif()

# keltrin_library(name SOURCES ... [LINK ...]): a package library (KELTRIN_LIBRARY_TYPE) whose
# headers are included as "package/file.h" from the repository root.
function(keltrin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_library(${name} ${KELTRIN_LIBRARY_TYPE} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
  keltrin_warnings(${name})
  keltrin_unity_build(${name})
endfunction()

# keltrin_test(name SOURCES ... [LINK ...] [QT] [GROUP n]): one GoogleTest executable of a
# package. With QT the test main creates a QGuiApplication on the offscreen platform first. Its
# cases run in processes of up to GROUP cases of one suite each (KELTRIN_TEST_GROUP by default;
# 1 runs each case in a process of its own).
set(KELTRIN_TEST_GROUP 8 CACHE STRING "Most cases of one suite that share a test process")
function(keltrin_test name)
  cmake_parse_arguments(ARG "QT" "GROUP" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_QT)
    target_link_libraries(${name} PRIVATE ${ARG_LINK} keltrin_qt_test_main)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gmock GTest::gtest_main)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  keltrin_unity_build(${name})
  # Tests find libvane.so and friends in bin/.
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${KELTRIN_BIN_DIR}")
  keltrin_warnings(${name})
  # Listing the tests at test time keeps a broken test binary from breaking the build, and no
  # test binary runs on the build machine's display.
  if(NOT ARG_GROUP)
    set(ARG_GROUP ${KELTRIN_TEST_GROUP})
  endif()
  # A group's timeout grows with its cases: each may take a while on a loaded machine.
  math(EXPR timeout "120 + 60 * ${ARG_GROUP}")
  set(launcher "")
  if(NOT WIN32)
    set(launcher "${PROJECT_SOURCE_DIR}/cmake/run_test_group.sh")
  endif()
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_test_groups.cmake")
  file(WRITE "${include_file}"
    "set(KELTRIN_GROUP_BINARY \"${CMAKE_BINARY_DIR}/tests/${name}\")\n"
    "set(KELTRIN_GROUP_TARGET \"${name}\")\n"
    "set(KELTRIN_GROUP_SIZE ${ARG_GROUP})\n"
    "set(KELTRIN_GROUP_TIMEOUT ${timeout})\n"
    "set(KELTRIN_GROUP_CMAKE \"${CMAKE_COMMAND}\")\n"
    "set(KELTRIN_GROUP_LAUNCHER \"${launcher}\")\n"
    "include(\"${PROJECT_SOURCE_DIR}/cmake/KeltrinTestGroups.cmake\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# keltrin_icu_data_file(target): data/icudtl.dat, the engine's Unicode data file that the
# program's engine project names, made before `target` (the program) is built: ICU's common data
# package of the ICU this machine builds with (cmake/IcuDataFile.cmake). The Windows build, made
# on the same machine, ships the same file.
function(keltrin_icu_data_file target)
  if(NOT TARGET keltrin_icu_data)
    find_file(KELTRIN_ICU_DATA_LIBRARY libicudata.so
      PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib/x86_64-linux-gnu /usr/lib64 /usr/lib
      NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
      DOC "ICU's data library, from which the engine's Unicode data file is copied")
    if(NOT KELTRIN_ICU_DATA_LIBRARY)
      message(FATAL_ERROR "No ICU data library (libicudata.so): install libicu-dev")
    endif()
    add_custom_command(OUTPUT ${KELTRIN_DATA_DIR}/icudtl.dat
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KELTRIN_DATA_DIR}
      COMMAND ${CMAKE_COMMAND} -DLIBRARY=${KELTRIN_ICU_DATA_LIBRARY} -DOUTPUT=${KELTRIN_DATA_DIR}/icudtl.dat
        -P ${PROJECT_SOURCE_DIR}/cmake/IcuDataFile.cmake
      DEPENDS ${KELTRIN_ICU_DATA_LIBRARY} ${PROJECT_SOURCE_DIR}/cmake/IcuDataFile.cmake
      COMMENT "Copying ICU's data package to data/icudtl.dat"
      VERBATIM)
    add_custom_target(keltrin_icu_data DEPENDS ${KELTRIN_DATA_DIR}/icudtl.dat)
  endif()
  add_dependencies(${target} keltrin_icu_data)
endfunction()
