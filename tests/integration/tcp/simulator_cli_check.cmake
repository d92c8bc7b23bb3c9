# Runs the kc_simulator program as the demo script does and checks what the
# script relies on: the first line "listening on 127.0.0.1:PORT", the port
# file, the counters at the end and exit code 0; --help; bad arguments.
# Also what a test PC needs: --listen with its warning, the answers file,
# texts from the command line in code page 1250.
#   cmake -DSIMULATOR=... [-DEMULATOR=...] -DWORK_DIR=... -DSAMPLES_DIR=... -P simulator_cli_check.cmake
set(port_file ${WORK_DIR}/kc_simulator_cli.port)
file(REMOVE ${port_file})

# A UTF-8 locale, so that Wine reads the command line's UTF-8 bytes as such.
function(run_simulator out_var rc_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${EMULATOR} ${SIMULATOR} ${ARGN}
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

# Any address only when asked for with --listen, and then with a warning.
run_simulator(output rc --listen 0.0.0.0 --port 0 --duration-s 1)
if(NOT rc EQUAL 0 OR NOT output MATCHES "^listening on 0\\.0\\.0\\.0:[0-9]+")
  message(FATAL_ERROR "--listen 0.0.0.0: exit code ${rc}:\n${output}")
endif()
if(NOT output MATCHES "WARNING: listening on 0\\.0\\.0\\.0, not only on this PC: the simulator has no authentication")
  message(FATAL_ERROR "--listen 0.0.0.0 printed no warning:\n${output}")
endif()
run_simulator(output rc --port 0 --duration-s 1)
if(output MATCHES "WARNING")
  message(FATAL_ERROR "a warning on loopback:\n${output}")
endif()

# Texts typed on the command line go out in code page 1250 (C8 = Č, E8 = č).
run_simulator(output rc --port 0 --duration-s 1 --error-text "Čitač" --answer-value "Šifra")
if(NOT output MATCHES "answers: OK with \\$2 <0x8A>ifra, errors with CT <0xC8>ita<0xE8>")
  message(FATAL_ERROR "command-line texts are not code page 1250 on the wire:\n${output}")
endif()

# The answers file: the sample is read; a bad line stops the start.
run_simulator(output rc --port 0 --duration-s 1 --answers ${SAMPLES_DIR}/simulator-answers.txt)
if(NOT rc EQUAL 0 OR NOT output MATCHES "8 room\\(s\\) from the answers file")
  message(FATAL_ERROR "--answers with the sample: exit code ${rc}:\n${output}")
endif()
file(WRITE ${WORK_DIR}/bad_answers.txt "# rooms\n101 perhaps\n")
run_simulator(output rc --port 0 --duration-s 1 --answers ${WORK_DIR}/bad_answers.txt)
if(NOT rc EQUAL 2 OR NOT output MATCHES "line 2: 'perhaps' is not ok")
  message(FATAL_ERROR "--answers with a bad line: exit code ${rc}:\n${output}")
endif()
run_simulator(output rc --port 0 --duration-s 1 --answers ${WORK_DIR}/no_such_answers.txt)
if(NOT rc EQUAL 2 OR NOT output MATCHES "cannot open")
  message(FATAL_ERROR "--answers with a missing file: exit code ${rc}:\n${output}")
endif()
