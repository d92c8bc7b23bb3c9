# Runs the kc_simulator program as the demo script does and checks what the
# script relies on: the first line "listening on 127.0.0.1:PORT", the port
# file, the counters at the end and exit code 0; --help; bad arguments.
#   cmake -DSIMULATOR=... [-DEMULATOR=...] -DWORK_DIR=... -P simulator_cli_check.cmake
set(port_file ${WORK_DIR}/kc_simulator_cli.port)
file(REMOVE ${port_file})

function(run_simulator out_var rc_var)
  execute_process(COMMAND ${EMULATOR} ${SIMULATOR} ${ARGN}
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 120)
  set(${out_var} "${output}${errors}" PARENT_SCOPE)
  set(${rc_var} "${rc}" PARENT_SCOPE)
endfunction()

run_simulator(output rc --port 0 --port-file ${port_file} --duration-s 1 --quiet --drop-every 2)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exit code ${rc}:\n${output}")
endif()
if(NOT output MATCHES "^listening on 127\\.0\\.0\\.1:([0-9]+)\r?\n")
  message(FATAL_ERROR "first line is not 'listening on 127.0.0.1:PORT':\n${output}")
endif()
set(port ${CMAKE_MATCH_1})
if(NOT EXISTS ${port_file})
  message(FATAL_ERROR "no port file")
endif()
file(STRINGS ${port_file} written)
if(NOT written STREQUAL port)
  message(FATAL_ERROR "port file holds '${written}', the program listened on ${port}")
endif()
if(NOT output MATCHES "counters:\r?\nconnections 0")
  message(FATAL_ERROR "no counters at the end:\n${output}")
endif()
if(output MATCHES "RECV|SEND")
  message(FATAL_ERROR "--quiet still traced:\n${output}")
endif()

run_simulator(output rc --help)
if(NOT rc EQUAL 0 OR NOT output MATCHES "--drop-every")
  message(FATAL_ERROR "--help: exit code ${rc}:\n${output}")
endif()

foreach(bad "--no-such-option" "--port;x" "--port;70000" "--drop-every" "--host;192.0.2.1")
  run_simulator(output rc ${bad} --duration-s 1)
  if(rc EQUAL 0)
    message(FATAL_ERROR "'${bad}' was accepted:\n${output}")
  endif()
endforeach()
