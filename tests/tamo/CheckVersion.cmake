# The self-update reads "tamo <version>" back from a downloaded copy, so the
# line's form is fixed; arguments after the switch change nothing.
foreach(extra "" "extra" "--self-test")
  execute_process(COMMAND ${TAMO} --version ${extra} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "tamo --version ${extra} exited with ${rc}; stderr: '${err}'")
  endif()
  if(NOT out STREQUAL "tamo ${EXPECTED}\n" OR NOT err STREQUAL "")
    message(FATAL_ERROR "unexpected tamo --version ${extra} output: '${out}', stderr '${err}'")
  endif()
endforeach()
