# The headless mode from the program's entry: its status, its standard error
# (flushed although the process ends without exit-time handlers), nothing on
# standard output, and whether the output folder appeared. Runs in a fresh
# folder that is also the data folder, so no model is installed.
# -DARGS=a|b|c  -DEXPECTED_STATUS=n  -DEXPECTED_ERROR=text  -DWORK=<folder>
# ("<WORK>" in the expected text stands for the folder)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
string(REPLACE "|" ";" arguments "${ARGS}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=TAMO_SPEECH_MODEL HOME=${WORK} XDG_DATA_HOME=${WORK}/data
                        ${TAMO} --process ${arguments}
                WORKING_DIRECTORY ${WORK}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL EXPECTED_STATUS)
  message(FATAL_ERROR "tamo --process ${arguments} exited with ${rc}, expected ${EXPECTED_STATUS}; stderr: '${err}'")
endif()
if(NOT out STREQUAL "")
  message(FATAL_ERROR "unexpected standard output: '${out}'")
endif()
string(REPLACE "<WORK>" "${WORK}" expected "${EXPECTED_ERROR}")
if(NOT err STREQUAL "${expected}\n")
  message(FATAL_ERROR "unexpected standard error: '${err}'")
endif()
if(EXISTS ${WORK}/out OR EXISTS ${WORK}/x)
  message(FATAL_ERROR "an output folder was created")
endif()
file(REMOVE_RECURSE ${WORK})
