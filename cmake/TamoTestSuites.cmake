# Script run after a test program is linked: lists its suites and writes the
# program's CTest entries. Every process start of a sanitizer test program
# costs most of a second (loading and relocating its libraries, the leak
# check at exit) while many suites take milliseconds, so consecutive suites
# share one entry (one process), up to CASES_PER_ENTRY cases and NAME_LENGTH
# characters of suite names. Suites named in ALONE get an entry each: long
# ones, so that the rest of the program runs beside them.
#
# An entry is named <prefix><Suite>,<Suite>,... so `ctest -R <Suite>` runs the
# entry holding that suite; on a failure GoogleTest's output names the case.
# Suites sharing a process leave it as they found it (environment, working
# directory, process-wide settings, files); a check of what a process does at
# its first use of something runs in a fresh process of its own (a death test
# in the threadsafe style re-runs the program).
#
# Variables: PROGRAM (the executable), NAME_PREFIX, OUTPUT (the CTest include
# file to write), WORKING_DIRECTORY, TIMEOUT, ENVIRONMENT (a ;-list, may be
# empty), ALONE (a ;-list of suite names, may be empty), CASES_PER_ENTRY,
# NAME_LENGTH.

cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${PROGRAM} failed (${status}):\n${listing}\n${errors}")
endif()

# A "[" in a case's printed parameter would join the list items up to the
# next "]" into one, hiding the suites between: no suite name holds brackets,
# and case lines count by their indent only.
string(REPLACE "[" "(" listing "${listing}")
string(REPLACE "]" ")" listing "${listing}")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
# The suites in the program's order, and each one's number of cases.
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with "." (a comment may
  # follow for typed suites); case lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_")
      set(suite "")
    else()
      list(APPEND suites "${suite}")
      set("cases_${suite}" 0)
    endif()
  elseif(NOT suite STREQUAL "" AND line MATCHES "^  [^ ]")
    math(EXPR "cases_${suite}" "${cases_${suite}} + 1")
  endif()
endforeach()

foreach(name IN LISTS ALONE)
  if(NOT name IN_LIST suites)
    message(FATAL_ERROR "${PROGRAM} has no test suite ${name} (named to run alone)")
  endif()
endforeach()

set(content "# Written by TamoTestSuites.cmake from ${PROGRAM} --gtest_list_tests\n")

# Appends one entry running the suites in ${ARGN}; `cost` orders a first run,
# before CTest has timings of its own: higher runs earlier.
function(tamo_add_entry cost)
  list(JOIN ARGN "," names)
  list(JOIN ARGN ".*:" filter)
  set(test "${NAME_PREFIX}${names}")
  string(APPEND content
    "add_test([==[${test}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}.*]==])\n"
    "set_tests_properties([==[${test}]==] PROPERTIES TIMEOUT ${TIMEOUT} COST ${cost}"
    " WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]")
  if(ENVIRONMENT)
    string(APPEND content " ENVIRONMENT [==[${ENVIRONMENT}]==]")
  endif()
  string(APPEND content ")\n")
  set(content "${content}" PARENT_SCOPE)
endfunction()

set(batch "")
set(batch_cases 0)
set(batch_length 0)
foreach(suite IN LISTS suites)
  if(suite IN_LIST ALONE)
    tamo_add_entry(100 "${suite}")
    continue()
  endif()
  string(LENGTH "${suite}" length)
  math(EXPR cases "${batch_cases} + ${cases_${suite}}")
  math(EXPR names "${batch_length} + ${length} + 1")
  if(NOT batch STREQUAL "" AND (cases GREATER CASES_PER_ENTRY OR names GREATER NAME_LENGTH))
    tamo_add_entry(${batch_cases} ${batch})
    set(batch "")
    set(cases ${cases_${suite}})
    math(EXPR names "${length} + 1")
  endif()
  list(APPEND batch "${suite}")
  set(batch_cases ${cases})
  set(batch_length ${names})
endforeach()
if(NOT batch STREQUAL "")
  tamo_add_entry(${batch_cases} ${batch})
endif()
file(WRITE "${OUTPUT}" "${content}")
