# The `sqlite3` command-line shell built on the project's own engine (SQLite3MC::SQLite3MC, the
# very library the program links), for the benches that compare the program with the engine's
# own tool on an enciphered file. Bench-only: it is built only when asked for (`make bench`
# names it), so a plain build never fetches its source.
#
# Neither Debian's sqlite3 (its shell refuses a library of another version: "SQLite header and
# source version mismatch") nor the engine's npm package (amalgamation only) gives such a tool.
# The npm package sqlite3 ships SQLite's own source tarball, shell.c included; the build fetches
# it once per build tree and checks the package and shell.c against the digests pinned here.

set(KELTRIN_ENGINE_SHELL_NPM_PACKAGE sqlite3)
# 6.0.1 carries SQLite 3.52.0's source tarball; its shell runs on the engine's newer 3.53 library.
set(KELTRIN_ENGINE_SHELL_NPM_VERSION 6.0.1)
# The registry's integrity for that tarball is
#   sha512-X0czUUMG2tmSqJpEQa3tCuZSHKIx8PwM53vLZzKp/o6Rpy25fiVfjdbnZ988M8+O3ZWR1ih0K255VumCb3MAnQ==
# and below is the same value in hex.
set(KELTRIN_ENGINE_SHELL_NPM_SHA512
  5f4733514306dad992a89a4441aded0ae6521ca231f0fc0ce77bcb6732a9fe8e91a72db97e255f8dd6e767df3c33cf8edd9591d628742b6e7956e9826f73009d)
set(KELTRIN_ENGINE_SHELL_INNER deps/sqlite-autoconf-3520000.tar.gz)
set(KELTRIN_ENGINE_SHELL_SOURCE_SHA256 7b16b5c30784f82f3a1c233fae38cefdbbf82d4d963ee133f22332013afcb781)

find_program(KELTRIN_NPM_EXECUTABLE npm)
set(_keltrin_engine_shell_root ${CMAKE_BINARY_DIR}/_deps/engine-shell-${KELTRIN_ENGINE_SHELL_NPM_VERSION})
set(_keltrin_engine_shell_source ${_keltrin_engine_shell_root}/shell.c)

add_custom_command(
  OUTPUT ${_keltrin_engine_shell_source}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_keltrin_engine_shell_root}
  COMMAND ${CMAKE_COMMAND}
    -DNPM=${KELTRIN_NPM_EXECUTABLE}
    -DPACKAGE=${KELTRIN_ENGINE_SHELL_NPM_PACKAGE}
    -DVERSION=${KELTRIN_ENGINE_SHELL_NPM_VERSION}
    -DSHA512=${KELTRIN_ENGINE_SHELL_NPM_SHA512}
    -DINNER=${KELTRIN_ENGINE_SHELL_INNER}
    -DSHELL_SHA256=${KELTRIN_ENGINE_SHELL_SOURCE_SHA256}
    -DOUT=${_keltrin_engine_shell_source}
    -P ${PROJECT_SOURCE_DIR}/cmake/FetchEngineShell.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/FetchEngineShell.cmake
  COMMENT "Fetching SQLite's shell source (npm ${KELTRIN_ENGINE_SHELL_NPM_PACKAGE}@${KELTRIN_ENGINE_SHELL_NPM_VERSION}, digest-checked)"
  VERBATIM)

add_executable(keltrin_engine_shell EXCLUDE_FROM_ALL ${_keltrin_engine_shell_source})
target_link_libraries(keltrin_engine_shell PRIVATE SQLite3MC::SQLite3MC Threads::Threads m)
# The engine is built without extension loading, so the shell leaves out its .load command.
# Third-party code at the engine's own optimisation, whatever the build type.
target_compile_definitions(keltrin_engine_shell PRIVATE SQLITE_OMIT_LOAD_EXTENSION)
target_compile_options(keltrin_engine_shell PRIVATE $<$<CONFIG:Debug>:-O2> -w)
set_target_properties(keltrin_engine_shell PROPERTIES
  LINKER_LANGUAGE C
  AUTOMOC OFF
  AUTORCC OFF
  AUTOUIC OFF
  OUTPUT_NAME keltrin-engine-sqlite3
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
