# Builds the two probes of the layer check: the downward include compiles,
# the upward one fails because the engine's header is not found.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target kc_layer_probe_down
                RESULT_VARIABLE down_result OUTPUT_VARIABLE down_output ERROR_VARIABLE down_output)
if(NOT down_result EQUAL 0)
  message(FATAL_ERROR "the log layer could not include a layer below it:\n${down_output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target kc_layer_probe_up
                RESULT_VARIABLE up_result OUTPUT_VARIABLE up_output ERROR_VARIABLE up_output)
if(up_result EQUAL 0)
  message(FATAL_ERROR "the log layer included the engine, a layer above it")
endif()
if(NOT up_output MATCHES "engine/dispatch.h")
  message(FATAL_ERROR "the upward probe failed for another reason:\n${up_output}")
endif()
message(STATUS "an upward include is refused:\n${up_output}")
