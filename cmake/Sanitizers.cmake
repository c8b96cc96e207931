# Address and undefined-behaviour sanitizers for everything this project compiles.
#
#   cmake -DKELTRIN_SANITIZE=address,undefined ...   (what `make test` configures)
#
# A memory fault that an unsanitized Debug build happens to survive (a stack slot not yet
# reused, freed memory not yet handed out again) stops the program with a report instead. UB
# findings are fatal too (-fno-sanitize-recover), so they fail a test rather than scroll past.
#
# Every program of the build carries its sanitizer defaults (sanitizer_options.cpp), so a test
# binary or `keltrin` started by hand behaves as under CTest; the environment variables
# ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS still override them for one run.

set(KELTRIN_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined (empty: none)")

# The sanitized build's debug information: line tables (-g1) are all a sanitizer's stack needs,
# and they compile and link markedly faster than full information. A debugger session that wants
# the locals configures with -DKELTRIN_SANITIZED_DEBUG_INFO=-g.
set(KELTRIN_SANITIZED_DEBUG_INFO "-g1" CACHE STRING "Debug information of the sanitized Debug build")

if(KELTRIN_SANITIZE)
  add_compile_options(-fsanitize=${KELTRIN_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer
    $<$<CONFIG:Debug>:${KELTRIN_SANITIZED_DEBUG_INFO}>)
  add_link_options(-fsanitize=${KELTRIN_SANITIZE})
endif()

# Adds the sanitizer defaults to every program defined under `dir`; called once, after all
# targets exist.
function(keltrin_sanitizer_defaults dir)
  if(NOT KELTRIN_SANITIZE)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_options.cpp)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    keltrin_sanitizer_defaults(${subdir})
  endforeach()
endfunction()
