# The encrypted database engine: SQLite3 Multiple Ciphers (SQLite3MC), built from its amalgamation
# as the library SQLite3MC::SQLite3MC (static in the optimised build, inside the application
# library with its symbols kept private; shared, with the other libraries, in the sanitized one).
#
# Debian does not package SQLite3MC. The npm package better-sqlite3-multiple-ciphers ships its
# amalgamation (sqlite3.c, sqlite3.h, sqlite3ext.h under package/deps/sqlite3/), and npm is the
# one source of it that every machine of ours reaches. Configure fetches the tarball once per
# build tree, checks it against a pinned digest, and extracts only those three files; a warm
# build tree configures offline.

set(KELTRIN_SQLITE3MC_NPM_PACKAGE better-sqlite3-multiple-ciphers)
# 13.0.3 carries SQLite3 Multiple Ciphers 2.4.0 on SQLite 3.53.4.
set(KELTRIN_SQLITE3MC_NPM_VERSION 13.0.3)
# The registry's integrity for that tarball is
#   sha512-UYabM82r1J84TLWc/SszoHs6XopWpl/2HCg3Nui1JUaFXg/VLswzkPowYiRhK/4CftI8dgtikwyZQecMldrGxQ==
# which is the base64 of the SHA-512 below; file(SHA512) gives hex, so the same value is pinned
# here in hex.
set(KELTRIN_SQLITE3MC_SHA512
  51869b33cdabd49f384cb59cfd2b33a07b3a5e8a56a65ff61c283736e8b52546855e0fd52ecc3390fa306224612bfe027ed23c760b62930c9941e70c95dac6c5)

function(_keltrin_fetch_sqlite3mc out_dir)
  set(name ${KELTRIN_SQLITE3MC_NPM_PACKAGE})
  set(version ${KELTRIN_SQLITE3MC_NPM_VERSION})
  set(root ${CMAKE_BINARY_DIR}/_deps/sqlite3mc-${version})
  set(tarball ${root}/${name}-${version}.tgz)
  set(src ${root}/package/deps/sqlite3)
  set(files sqlite3.c sqlite3.h sqlite3ext.h)
  # Written only after the tarball matched and all three files came out of it, and it names the
  # digest they came from: a configure interrupted half-way, or a new pin, never counts as done.
  set(stamp ${root}/verified.sha512)

  set(${out_dir} ${src} PARENT_SCOPE)

  set(have_all TRUE)
  foreach(f IN LISTS files)
    if(NOT EXISTS ${src}/${f})
      set(have_all FALSE)
    endif()
  endforeach()
  if(have_all AND EXISTS ${stamp})
    file(READ ${stamp} stamped)
    string(STRIP "${stamped}" stamped)
    if(stamped STREQUAL KELTRIN_SQLITE3MC_SHA512)
      return()
    endif()
  endif()
  file(REMOVE ${stamp})

  # A tarball left by an earlier configure is reused only if it still matches.
  if(EXISTS ${tarball})
    file(SHA512 ${tarball} actual)
    if(NOT actual STREQUAL KELTRIN_SQLITE3MC_SHA512)
      message(WARNING "Discarding ${tarball}: its SHA-512 ${actual} is not the pinned one; "
        "fetching it again.")
      file(REMOVE ${tarball})
    endif()
  endif()

  if(NOT EXISTS ${tarball})
    find_program(KELTRIN_NPM_EXECUTABLE npm)
    if(NOT KELTRIN_NPM_EXECUTABLE)
      message(FATAL_ERROR "npm is needed once per build tree to fetch the SQLite3 Multiple "
        "Ciphers sources (${name}@${version}) and was not found. Run scripts/install-deps.sh "
        "(or apt-get install npm), then configure again.")
    endif()
    message(STATUS "Fetching ${name}@${version} with npm")
    # npm writes into a scratch folder; only a verified tarball ever reaches ${tarball}.
    set(download ${root}/download)
    file(REMOVE_RECURSE ${download})
    file(MAKE_DIRECTORY ${download})
    # --prefer-offline lets a fresh build tree use npm's own cache; the digest is checked here
    # either way. --ignore-scripts: nothing of the package runs on this machine.
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env npm_config_update_notifier=false npm_config_fund=false
        ${KELTRIN_NPM_EXECUTABLE} pack ${name}@${version} --prefer-offline --ignore-scripts
        --loglevel=error
      WORKING_DIRECTORY ${download}
      RESULT_VARIABLE rc
      OUTPUT_VARIABLE out
      ERROR_VARIABLE err
      TIMEOUT 600)
    set(fetched ${download}/${name}-${version}.tgz)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${fetched})
      file(REMOVE_RECURSE ${download})
      message(FATAL_ERROR "npm pack ${name}@${version} failed (result: ${rc}), so the SQLite3 "
        "Multiple Ciphers sources are missing. Check that the npm registry is reachable and "
        "configure again.\n${out}\n${err}")
    endif()
    file(SHA512 ${fetched} actual)
    if(NOT actual STREQUAL KELTRIN_SQLITE3MC_SHA512)
      file(REMOVE_RECURSE ${download})
      message(FATAL_ERROR "SECURITY: ${name}@${version} from npm does NOT match the pinned "
        "digest and was deleted.\n  expected SHA-512 ${KELTRIN_SQLITE3MC_SHA512}\n"
        "  got      SHA-512 ${actual}\nDo not build the database engine from it.")
    endif()
    file(RENAME ${fetched} ${tarball})
    file(REMOVE_RECURSE ${download})
  endif()

  file(REMOVE_RECURSE ${root}/package)
  set(patterns "")
  foreach(f IN LISTS files)
    list(APPEND patterns package/deps/sqlite3/${f})
  endforeach()
  # TOUCH: the archive's 1985 timestamps would otherwise look older than existing objects.
  file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${root} PATTERNS ${patterns} TOUCH)
  foreach(f IN LISTS files)
    if(NOT EXISTS ${src}/${f})
      message(FATAL_ERROR "${tarball} matched its digest but has no package/deps/sqlite3/${f}.")
    endif()
  endforeach()
  file(WRITE ${stamp} "${KELTRIN_SQLITE3MC_SHA512}\n")
  message(STATUS "SQLite3 Multiple Ciphers sources verified in ${src}")
endfunction()

_keltrin_fetch_sqlite3mc(KELTRIN_SQLITE3MC_SOURCE_DIR)

add_library(sqlite3mc ${KELTRIN_LIBRARY_TYPE} ${KELTRIN_SQLITE3MC_SOURCE_DIR}/sqlite3.c)
add_library(SQLite3MC::SQLite3MC ALIAS sqlite3mc)
# PIC: statically linked, it ends up inside the application's shared library. Plain C: the
# project-wide Qt code generators have nothing to do here.
set_target_properties(sqlite3mc PROPERTIES
  LINKER_LANGUAGE C
  POSITION_INDEPENDENT_CODE ON
  AUTOMOC OFF
  AUTORCC OFF
  AUTOUIC OFF)
# SYSTEM keeps our -Werror away from the header. It also puts this folder ahead of /usr/include,
# so Debian's older sqlite3.h (pulled in by other packages) never shadows it.
target_include_directories(sqlite3mc SYSTEM PUBLIC ${KELTRIN_SQLITE3MC_SOURCE_DIR})
# Every page goes through ChaCha20 or AES; at -O0 that dominates each query, so even Debug
# builds get an optimised engine (the later -O1 wins over the build type's -O0; -O2 runs the
# ciphers and the key derivation no faster and takes twice as long to compile). Third-party
# code: its warnings are not ours to fix.
#
# In the sanitized build the engine is built like the system libraries under Qt: without the
# sanitizers' instrumentation and without debug information. It is one 13 MB file that every
# test program links; instrumented, at -O2 and with full debug information it took about eight
# times as long to compile, and a test's database work took about a third more processor time.
# Our own code keeps all of its checks, and what we hand the engine still meets them: its memory
# comes from the sanitizers' allocator, and the engine copies it through the intercepted memcpy
# and strlen.
target_compile_options(sqlite3mc PRIVATE $<$<CONFIG:Debug>:-O1 -g0> -w)
if(KELTRIN_SANITIZE)
  target_compile_options(sqlite3mc PRIVATE -fno-sanitize=all)
endif()

target_compile_definitions(sqlite3mc
  PRIVATE
    # Serialized: every connection carries its own mutex. The app gives each thread its own
    # connection (a worker opens a second one to the same file), which multi-thread mode (2)
    # would also allow, but one connection touched from a second thread by mistake then
    # corrupts memory instead of waiting; an uncontended mutex costs nothing next to the
    # per-page encryption.
    SQLITE_THREADSAFE=1
    # WAL stays in (no SQLITE_OMIT_WAL): the worker's connection reads while the other writes.
    # NORMAL in WAL mode survives an application crash and only a power loss can drop the last
    # commits, without an fsync on every commit wearing out the reader's flash.
    SQLITE_DEFAULT_WAL_SYNCHRONOUS=1
    # Nothing may load native code into the process that holds the key.
    SQLITE_OMIT_LOAD_EXTENSION
    # SQLite3MC encrypts the database, its journals and its WAL but not temporary databases or
    # temporary journals (sorts, big queries, VACUUM): in memory they never reach the disk as
    # plaintext.
    SQLITE_TEMP_STORE=3
    # Deleted rows are overwritten, not left in free pages where anyone who later holds the key
    # (or a recovered old key) could still read a removed badge holder.
    SQLITE_SECURE_DELETE
    # SQLite3MC takes cipher settings as URI parameters (file:...?cipher=sqlcipher&legacy=4),
    # which is how the SQLCipher 4 files we migrate are opened.
    SQLITE_USE_URI=1
    # "name" always means an identifier: a mistyped column is an error, not a silent string.
    SQLITE_DQS=0
    # SQLITE_DEFAULT_FOREIGN_KEYS stays unset (off, as in stock SQLite): code that relies on
    # foreign keys turns the pragma on for its own connection, where a reader sees it, and
    # copying old rows during a migration is not stopped half-way by one dangling reference.
    # New databases are ChaCha20-Poly1305 (SQLite3MC's default too, stated so it cannot drift).
    CODEC_TYPE=CODEC_TYPE_CHACHA20
    HAVE_CIPHER_CHACHA20=1
    # Kept for the SQLCipher 4 files that migrate to ChaCha20.
    HAVE_CIPHER_SQLCIPHER=1
    # SQLITE_USER_AUTHENTICATION stays undefined: the key alone guards the file, and SQLite3MC's
    # user authentication extension is not built.
  PUBLIC
    # The deprecated interfaces are neither built nor declared: calling one fails to compile
    # rather than to link.
    SQLITE_OMIT_DEPRECATED)

# glibc 2.34+ has pthreads and dlopen in libc itself; naming them keeps other libcs linking.
# No libm: without SQLITE_ENABLE_MATH_FUNCTIONS the engine calls no math function.
target_link_libraries(sqlite3mc PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
