# What keeps a clean build cheap enough for a two-core machine. Every setting here applies to
# the whole build, so a new package gets it without asking.

# A target's moc runs as soon as its own headers exist, not after every library it links has
# been built: no generated header of ours comes out of another target's build, and waiting made
# each package's code wait for the database engine and for every package below it. A package
# that comes to generate a header which another target's moc reads names it in that target's
# AUTOGEN_TARGET_DEPENDS.
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)

# The linker. mold (scripts/install-deps.sh installs it) or lld link the same objects several
# times faster than GNU ld, and the build links some sixty test programs and tools. "auto" takes the first of them that links here; a name (mold, lld, gold, bfd) insists
# on that one; "default" leaves the compiler's own choice.
set(KELTRIN_LINKER "auto" CACHE STRING "Linker: auto, default, or a -fuse-ld name such as mold or lld")
if(NOT KELTRIN_LINKER STREQUAL "default")
  include(CheckLinkerFlag)
  if(KELTRIN_LINKER STREQUAL "auto")
    set(_keltrin_linker_candidates mold lld)
  else()
    set(_keltrin_linker_candidates ${KELTRIN_LINKER})
  endif()
  foreach(_linker IN LISTS _keltrin_linker_candidates)
    check_linker_flag(CXX "-fuse-ld=${_linker}" KELTRIN_LINKER_${_linker}_WORKS)
    if(KELTRIN_LINKER_${_linker}_WORKS)
      add_link_options(-fuse-ld=${_linker})
      message(STATUS "Linking with ${_linker}")
      break()
    endif()
  endforeach()
  if(NOT KELTRIN_LINKER STREQUAL "auto" AND NOT KELTRIN_LINKER_${KELTRIN_LINKER}_WORKS)
    message(FATAL_ERROR "KELTRIN_LINKER=${KELTRIN_LINKER}: the compiler cannot link with it here")
  endif()
endif()
