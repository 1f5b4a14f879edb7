# The self-update reads "tamo <version>" back from a downloaded copy, so the
# line's form is fixed.
execute_process(COMMAND ${TAMO} --version OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tamo --version exited with ${rc}")
endif()
if(NOT out STREQUAL "tamo ${EXPECTED}\n")
  message(FATAL_ERROR "unexpected --version output: '${out}'")
endif()
