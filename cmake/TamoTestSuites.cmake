# Script run after a test program is linked: lists its suites and writes one
# CTest entry per suite (not per case). Each entry is one process, so a cold
# sanitizer run starts a few hundred processes instead of a thousand or more,
# while suites still run in parallel.
#
# Variables: PROGRAM (the executable), NAME_PREFIX, OUTPUT (the CTest include
# file to write), WORKING_DIRECTORY, TIMEOUT, ENVIRONMENT (a ;-list, may be empty).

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

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with "." (a comment may
  # follow for typed suites); case lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite MATCHES "^DISABLED_")
      list(APPEND suites "${suite}")
    endif()
  endif()
endforeach()

set(content "# Written by TamoTestSuites.cmake from ${PROGRAM} --gtest_list_tests\n")
foreach(suite IN LISTS suites)
  set(test "${NAME_PREFIX}${suite}")
  string(APPEND content
    "add_test([==[${test}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${test}]==] PROPERTIES TIMEOUT ${TIMEOUT}"
    " WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]")
  if(ENVIRONMENT)
    string(APPEND content " ENVIRONMENT [==[${ENVIRONMENT}]==]")
  endif()
  string(APPEND content ")\n")
endforeach()
file(WRITE "${OUTPUT}" "${content}")
