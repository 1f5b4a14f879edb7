# "tamo --render-sounds <folder>" through the program's own dispatch: seven
# files into an existing folder, or into one it makes with its parents; a
# folder that cannot be made fails with the error on standard error and
# nothing on standard output.
set(folder ${WORK}/render-sounds)
file(REMOVE_RECURSE ${folder})
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${TAMO} --render-sounds ${folder} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tamo --render-sounds exited with ${rc}")
endif()
file(GLOB written RELATIVE ${folder} ${folder}/*)
list(SORT written)
set(expected "01 start.wav;02 stop.wav;03 check.wav;04 uncheck.wav;05 select.wav;06 refused.wav;07 hooray.wav")
if(NOT written STREQUAL expected)
  message(FATAL_ERROR "unexpected files: '${written}'")
endif()

execute_process(COMMAND ${TAMO} --render-sounds ${folder}/missing/sounds
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "" OR NOT EXISTS "${folder}/missing/sounds/07 hooray.wav")
  message(FATAL_ERROR "missing folder: status ${rc}, output '${out}', errors '${err}'")
endif()
file(WRITE ${folder}/plain "not a folder")
execute_process(COMMAND ${TAMO} --render-sounds ${folder}/plain/sounds
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT out STREQUAL "" OR NOT err MATCHES "plain/sounds")
  message(FATAL_ERROR "a folder under a file: status ${rc}, output '${out}', errors '${err}'")
endif()
file(REMOVE_RECURSE ${folder})
