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
# A switch the program cannot run is named first, then the usage, on
# standard error only, with status 2 (cases: arguments joined by ^ | the line).
set(refused_cases
  "--no-such-switch|tamo: unknown switch --no-such-switch"
  "--render|tamo: --render needs a folder"
  "--capture-test^soon^out|tamo: --capture-test needs a number of seconds, not \"soon\"")
foreach(refused ${refused_cases})
  string(REPLACE "^" ";" refused "${refused}")
  string(REPLACE "|" ";" parts "${refused}")
  list(GET parts -1 line)
  list(REMOVE_AT parts -1)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
                          ${TAMO} ${parts}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 2)
    message(FATAL_ERROR "tamo ${parts} exited with ${rc}, expected 2; stderr: '${err}'")
  endif()
  if(NOT out STREQUAL "" OR NOT err STREQUAL "${line}\n${help}")
    message(FATAL_ERROR "tamo ${parts}: expected '${line}' and the usage on standard error only; out '${out}', err '${err}'")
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
# A Wayland session the toolkit cannot open (no compositor at WAYLAND_DISPLAY,
# and here no Wayland plugin either): the same message and status 1, not the
# toolkit's abort, with or without an X display to fall back on that answers,
# and also when the platform is asked for by name.
set(runtime "${CMAKE_CURRENT_BINARY_DIR}/tamo-usage-runtime")
file(REMOVE_RECURSE "${runtime}")
file(MAKE_DIRECTORY "${runtime}")
foreach(setting "DISPLAY=" "DISPLAY=:${nowhere}" "QT_QPA_PLATFORM=xcb;DISPLAY=:${nowhere}" "QT_QPA_PLATFORM=wayland"
                "XDG_SESSION_TYPE=wayland;DISPLAY=:${nowhere}")
  set(variables WAYLAND_DISPLAY=tamo-no-compositor XDG_RUNTIME_DIR=${runtime})
  foreach(variable ${setting})
    list(APPEND variables ${variable})
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=QT_QPA_PLATFORM --unset=DISPLAY ${variables} ${TAMO}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 1 OR NOT err MATCHES "^tamo: no display for the tray application \\(")
    file(REMOVE_RECURSE "${runtime}")
    message(FATAL_ERROR "tamo in a broken Wayland session (${setting}) exited with ${rc}; stderr: '${err}'")
  endif()
endforeach()
file(REMOVE_RECURSE "${runtime}")
