# Runs "tamo --self-test" with the echo settings given and checks its whole
# output and exit status. ECHO / ECHO_RATIO empty: the variable is unset.
# EXTRA: arguments after the switch, which change nothing.
set(environment)
if(DEFINED ECHO_MODE AND NOT ECHO_MODE STREQUAL "")
  list(APPEND environment "TAMO_ECHO=${ECHO_MODE}")
endif()
if(DEFINED ECHO_RATIO AND NOT ECHO_RATIO STREQUAL "")
  list(APPEND environment "TAMO_ECHO_RATIO=${ECHO_RATIO}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=TAMO_ECHO --unset=TAMO_ECHO_RATIO --unset=TAMO_ECHO_CORR
          ${environment} ${TAMO} --self-test ${EXTRA}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL EXPECTED_STATUS)
  message(FATAL_ERROR "tamo --self-test exited with ${rc}, expected ${EXPECTED_STATUS}; output:\n${out}")
endif()
string(REPLACE "|" "\n" expected "${EXPECTED_OUTPUT}")
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "unexpected --self-test output:\n'${out}'\nexpected:\n'${expected}'")
endif()
