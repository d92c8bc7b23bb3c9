# The version as a header for the programs (kc_version.h: KC_VERSION_STRING),
# and kc_version_resource() for the Windows version resource of a DLL or EXE.
configure_file(${CMAKE_CURRENT_LIST_DIR}/kc_version.h.in
               ${CMAKE_BINARY_DIR}/generated/kc_version.h @ONLY)

# kc_version_resource(target "File description")
function(kc_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(KC_RC_FILETYPE VFT_APP)
    set(suffix ".exe")
  else()
    set(KC_RC_FILETYPE VFT_DLL)
    set(suffix ".dll")
  endif()
  get_target_property(output ${target} OUTPUT_NAME)
  if(NOT output)
    set(output ${target})
  endif()
  set(KC_RC_DESCRIPTION "${description}")
  set(KC_RC_NAME "${output}")
  set(KC_RC_FILENAME "${output}${suffix}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
endfunction()
