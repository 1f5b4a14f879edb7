# The usage text from the program itself, on a machine without a display:
# --help and -h print it and exit 0; an unknown switch prints it on standard
# error and exits 2; neither starts the tray application.
# -DTAMO=<program>
foreach(argument --help -h)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
                          ${TAMO} ${argument}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "tamo ${argument} exited with ${rc}; stderr: '${err}'")
  endif()
  if(NOT out MATCHES "^usage: tamo " OR NOT out MATCHES "--process <others>" OR NOT out MATCHES "--words"
     OR NOT out MATCHES "log: +\\$XDG_DATA_HOME/Tamo/tamo.log")
    message(FATAL_ERROR "tamo ${argument} printed no usage: '${out}'")
  endif()
  if(NOT err STREQUAL "")
    message(FATAL_ERROR "tamo ${argument} wrote to standard error: '${err}'")
  endif()
  set(help "${out}")
endforeach()
foreach(argument --no-such-switch --render)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
                          ${TAMO} ${argument}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 2)
    message(FATAL_ERROR "tamo ${argument} exited with ${rc}, expected 2; stderr: '${err}'")
  endif()
  if(NOT out STREQUAL "" OR NOT err STREQUAL "${help}")
    message(FATAL_ERROR "tamo ${argument}: expected the usage on standard error only; out '${out}', err '${err}'")
  endif()
endforeach()
# The tray application itself, without a display: a clear message and status
# 1 instead of the toolkit's abort.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
                        ${TAMO}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 1 OR NOT err MATCHES "^tamo: no display for the tray application")
  message(FATAL_ERROR "tamo without a display exited with ${rc}; stderr: '${err}'")
endif()
# DISPLAY naming a server that is not there: the same message and status 1,
# not the toolkit's abort. A display number nothing on this machine uses.
set(nowhere 7391)
if(EXISTS /tmp/.X11-unix/X${nowhere})
  message(FATAL_ERROR "display :${nowhere} exists here; the unreachable-display case cannot be checked")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM DISPLAY=:${nowhere}
                        ${TAMO}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 1 OR NOT err MATCHES "^tamo: no display for the tray application \\(cannot connect to the X display \":${nowhere}\"\\)")
  message(FATAL_ERROR "tamo with an unreachable DISPLAY exited with ${rc}; stderr: '${err}'")
endif()
