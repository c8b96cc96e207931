# The engine's Unicode data file (data/icudtl.dat): ICU's common data package, as the engine's
# project names it. It is the data of the ICU this machine builds with, copied out of its data
# library (libicudata.so, where ICU keeps the package as the one symbol icudt<version>_dat), so the
# file and the ICU the toolkit links are the same version.
#
#   cmake -DLIBRARY=/usr/lib/.../libicudata.so.72 -DOUTPUT=.../data/icudtl.dat -P IcuDataFile.cmake
#
# Reads the symbol's place and size with nm, its section's place in the file with readelf, and
# copies those bytes with dd; checks the package's header before it writes the file.

foreach(variable LIBRARY OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "IcuDataFile.cmake needs -D${variable}=...")
  endif()
endforeach()
find_program(NM_TOOL nm REQUIRED)
find_program(READELF_TOOL readelf REQUIRED)
find_program(DD_TOOL dd REQUIRED)

execute_process(COMMAND ${NM_TOOL} -D -S --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed OR NOT symbols MATCHES "([0-9a-fA-F]+) ([0-9a-fA-F]+) [RrDd] icudt[0-9]+_dat")
  message(FATAL_ERROR "${LIBRARY} holds no ICU data package")
endif()
math(EXPR address "0x${CMAKE_MATCH_1}")
math(EXPR size "0x${CMAKE_MATCH_2}")

# The section that holds the symbol: [Nr] Name Type Address Off Size ...
execute_process(COMMAND ${READELF_TOOL} -S -W ${LIBRARY} OUTPUT_VARIABLE sections RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Cannot read the sections of ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${sections}")
set(offset -1)
foreach(line IN LISTS lines)
  if(line MATCHES "\\] +[^ ]+ +[A-Z_]+ +([0-9a-fA-F]+) +([0-9a-fA-F]+) +([0-9a-fA-F]+) ")
    math(EXPR start "0x${CMAKE_MATCH_1}")
    math(EXPR fileStart "0x${CMAKE_MATCH_2}")
    math(EXPR length "0x${CMAKE_MATCH_3}")
    math(EXPR end "${start} + ${length}")
    math(EXPR symbolEnd "${address} + ${size}")
    if(start GREATER 0 AND address GREATER_EQUAL start AND symbolEnd LESS_EQUAL end)
      math(EXPR offset "${fileStart} + ${address} - ${start}")
      break()
    endif()
  endif()
endforeach()
if(offset LESS 0)
  message(FATAL_ERROR "No section of ${LIBRARY} holds its ICU data package")
endif()

set(partial "${OUTPUT}.part")
execute_process(COMMAND ${DD_TOOL} if=${LIBRARY} of=${partial} bs=1M iflag=skip_bytes,count_bytes
  skip=${offset} count=${size} status=none RESULT_VARIABLE failed)
file(SIZE "${partial}" written)
# An ICU data header: its size (2 bytes), then the magic bytes 0xda 0x27.
file(READ "${partial}" header LIMIT 4 HEX)
if(failed OR NOT written EQUAL size OR NOT header MATCHES "^....da27$")
  file(REMOVE "${partial}")
  message(FATAL_ERROR "The ICU data copied out of ${LIBRARY} is not a data package")
endif()
file(RENAME "${partial}" "${OUTPUT}")
