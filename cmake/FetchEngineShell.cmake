# Script mode (cmake -P): fetches SQLite's command-line shell source for the bench-only engine
# shell (cmake/EngineShell.cmake), checked against pinned digests the way the engine itself is.
#
#   -DNPM=<npm> -DPACKAGE=<name> -DVERSION=<version> -DSHA512=<hex> -DINNER=<tarball in package>
#   -DSHELL_SHA256=<hex> -DOUT=<shell.c to write>
#
# The npm package is fetched into a scratch folder and nothing of it is used before its SHA-512
# matches; shell.c is then taken from the SQLite source tarball inside it and checked again on
# its own digest. --ignore-scripts: nothing of the package runs on this machine.

foreach(var NPM PACKAGE VERSION SHA512 INNER SHELL_SHA256 OUT)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "FetchEngineShell.cmake: ${var} is not set")
  endif()
endforeach()

get_filename_component(root ${OUT} DIRECTORY)
set(tarball ${root}/${PACKAGE}-${VERSION}.tgz)
set(scratch ${root}/scratch)
file(REMOVE_RECURSE ${scratch})
file(MAKE_DIRECTORY ${scratch})

if(EXISTS ${tarball})
  file(SHA512 ${tarball} actual)
  if(NOT actual STREQUAL SHA512)
    message(WARNING "Discarding ${tarball}: its SHA-512 is not the pinned one; fetching it again.")
    file(REMOVE ${tarball})
  endif()
endif()

if(NOT EXISTS ${tarball})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env npm_config_update_notifier=false npm_config_fund=false
      ${NPM} pack ${PACKAGE}@${VERSION} --prefer-offline --ignore-scripts --loglevel=error
    WORKING_DIRECTORY ${scratch}
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    TIMEOUT 600)
  set(fetched ${scratch}/${PACKAGE}-${VERSION}.tgz)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${fetched})
    file(REMOVE_RECURSE ${scratch})
    message(FATAL_ERROR "npm pack ${PACKAGE}@${VERSION} failed (result: ${rc}).\n${out}\n${err}")
  endif()
  file(SHA512 ${fetched} actual)
  if(NOT actual STREQUAL SHA512)
    file(REMOVE_RECURSE ${scratch})
    message(FATAL_ERROR "SECURITY: ${PACKAGE}@${VERSION} from npm does NOT match the pinned "
      "digest and was deleted.\n  expected SHA-512 ${SHA512}\n  got      SHA-512 ${actual}")
  endif()
  file(RENAME ${fetched} ${tarball})
endif()

file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${scratch} PATTERNS package/${INNER})
if(NOT EXISTS ${scratch}/package/${INNER})
  file(REMOVE_RECURSE ${scratch})
  message(FATAL_ERROR "${tarball} matched its digest but has no package/${INNER}.")
endif()
get_filename_component(inner_name ${INNER} NAME)
string(REGEX REPLACE "\\.tar\\.gz$" "" inner_dir ${inner_name})
file(ARCHIVE_EXTRACT INPUT ${scratch}/package/${INNER} DESTINATION ${scratch} PATTERNS ${inner_dir}/shell.c TOUCH)
set(shell ${scratch}/${inner_dir}/shell.c)
if(NOT EXISTS ${shell})
  file(REMOVE_RECURSE ${scratch})
  message(FATAL_ERROR "${INNER} has no ${inner_dir}/shell.c.")
endif()
file(SHA256 ${shell} actual)
if(NOT actual STREQUAL SHELL_SHA256)
  file(REMOVE_RECURSE ${scratch})
  message(FATAL_ERROR "SECURITY: shell.c from ${PACKAGE}@${VERSION} does NOT match the pinned "
    "digest.\n  expected SHA-256 ${SHELL_SHA256}\n  got      SHA-256 ${actual}")
endif()
file(RENAME ${shell} ${OUT})
file(REMOVE_RECURSE ${scratch})
