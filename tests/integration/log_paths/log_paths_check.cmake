# A harness and module copied into a folder of their own with a kc_service.ini
# that names the log twice; --print-log-paths must name the file that a start
# of the module then writes.
#   cmake -DHARNESS=... -DMODULE=... [-DEMULATOR=...] -DWORK_DIR=... -P log_paths_check.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(COPY ${HARNESS} ${MODULE} DESTINATION ${WORK_DIR})
get_filename_component(harness_name ${HARNESS} NAME)
set(harness ${WORK_DIR}/${harness_name})
file(WRITE ${WORK_DIR}/kc_service.ini
     "[TRACE]\r\nLOG FILE NAME=first\r\n; the later value wins\r\nLOG FILE NAME=second\r\n")
file(WRITE ${WORK_DIR}/requests.txt "KRN room=101\n")

execute_process(COMMAND ${EMULATOR} ${harness} --print-log-paths
                OUTPUT_VARIABLE output RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "--print-log-paths: exit code ${rc}:\n${output}")
endif()
string(REPLACE "\r" "" output "${output}")
string(REGEX MATCHALL "[^\n]+" lines "${output}")
list(LENGTH lines count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "expected two paths, got:\n${output}")
endif()
list(GET lines 0 log_path)
list(GET lines 1 index_path)
if(NOT log_path MATCHES "[/\\\\]second\\.log\\.[0-9]+$" OR NOT index_path MATCHES "[/\\\\]second\\.ndx\\.[0-9]+$")
  message(FATAL_ERROR "not the later LOG FILE NAME:\n${output}")
endif()

# One start of the module (nothing listens on port 1: the start is logged,
# the request is not served, and the harness says so by its exit code).
string(REGEX MATCH "[^/\\\\]+$" log_name "${log_path}")
execute_process(COMMAND ${EMULATOR} ${harness} --port 1 --timeout-s 2 ${WORK_DIR}/requests.txt
                WORKING_DIRECTORY ${WORK_DIR} OUTPUT_VARIABLE run RESULT_VARIABLE rc TIMEOUT 120)
if(NOT EXISTS ${WORK_DIR}/${log_name})
  file(GLOB written RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
  message(FATAL_ERROR "the module did not write ${log_name}; the folder holds: ${written}\n${run}")
endif()
file(READ ${WORK_DIR}/${log_name} log)
if(NOT log MATCHES "Verzija modula: ")
  message(FATAL_ERROR "${log_name} has no version line:\n${log}")
endif()
