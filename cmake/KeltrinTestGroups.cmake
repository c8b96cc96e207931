# Run by ctest as it starts (a TEST_INCLUDE_FILES entry that keltrin_test writes per binary):
# adds the binary's GoogleTest cases as tests of a few cases each.
#
# One process per case spends most of the suite's time starting processes: every sanitized start
# maps the shadow memory, loads Qt and, at exit, searches the heap for leaks, a couple of
# processor-seconds before a case has run. A group shares that among its cases, which run one
# after another in one process and reset the process's services between them, as a run of the
# whole binary does. Groups never mix suites, so a failure names its suite, and the cases of a
# long suite are split to keep the load balanced across the cores.
#
# Expects KELTRIN_GROUP_BINARY, KELTRIN_GROUP_TARGET, KELTRIN_GROUP_SIZE, KELTRIN_GROUP_TIMEOUT,
# KELTRIN_GROUP_CMAKE (ctest knows no CMAKE_COMMAND) and KELTRIN_GROUP_LAUNCHER (what runs a
# group's process: cmake/run_test_group.sh on POSIX, nothing elsewhere).

set(listing_file "${KELTRIN_GROUP_BINARY}.ctest-groups-${KELTRIN_GROUP_SIZE}.cmake")
if(NOT EXISTS "${KELTRIN_GROUP_BINARY}")
  add_test("${KELTRIN_GROUP_TARGET}_NOT_BUILT" "${KELTRIN_GROUP_BINARY}")
  return()
endif()

set(launcher "")
if(KELTRIN_GROUP_LAUNCHER)
  set(launcher "\"${KELTRIN_GROUP_LAUNCHER}\" ")
endif()

if(NOT EXISTS "${listing_file}" OR "${KELTRIN_GROUP_BINARY}" IS_NEWER_THAN "${listing_file}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${listing_file}")
  execute_process(
    COMMAND "${KELTRIN_GROUP_CMAKE}" -E env QT_QPA_PLATFORM=offscreen "${KELTRIN_GROUP_BINARY}" --gtest_list_tests
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE listing_errors
    RESULT_VARIABLE listing_result
    TIMEOUT 60)
  if(NOT listing_result EQUAL 0)
    # The binary's own failure is the test's: it shows when it runs.
    file(WRITE "${listing_file}" "add_test(\"${KELTRIN_GROUP_TARGET}_LISTING_FAILED\" \"${KELTRIN_GROUP_BINARY}\" --gtest_list_tests)\n")
  else()
    string(REPLACE ";" "\\;" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(script "")
    set(suite "")
    set(cases "")
    set(count 0)
    set(part 0)

    # Writes the cases gathered so far as one test.
    macro(keltrin_flush_group)
      if(count GREATER 0)
        math(EXPR part "${part} + 1")
        string(REPLACE ";" ":" filter "${cases}")
        set(test_name "${KELTRIN_GROUP_TARGET}/${suite}/${part}")
        string(APPEND script
          "add_test(\"${test_name}\" ${launcher}\"${KELTRIN_GROUP_BINARY}\" \"--gtest_filter=${filter}\")\n"
          "set_tests_properties(\"${test_name}\" PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen"
          " TIMEOUT ${KELTRIN_GROUP_TIMEOUT})\n")
        set(cases "")
        set(count 0)
      endif()
    endmacro()

    foreach(line IN LISTS lines)
      # Strip the "# GetParam() = ..." and "# TypeParam = ..." notes.
      string(REGEX REPLACE "[ ]*#.*$" "" line "${line}")
      if(line STREQUAL "")
        continue()
      endif()
      if(line MATCHES "^  (.+)$")
        set(case_name "${CMAKE_MATCH_1}")
        if(case_name MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_")
          continue()
        endif()
        list(APPEND cases "${suite}.${case_name}")
        math(EXPR count "${count} + 1")
        if(count GREATER_EQUAL KELTRIN_GROUP_SIZE)
          keltrin_flush_group()
        endif()
      elseif(line MATCHES "^([^ ].*)\\.$")
        keltrin_flush_group()
        set(suite "${CMAKE_MATCH_1}")
        set(part 0)
      endif()
    endforeach()
    keltrin_flush_group()
    file(WRITE "${listing_file}" "${script}")
  endif()
endif()
include("${listing_file}")
