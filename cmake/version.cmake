# The version as a header for the programs (kc_version.h: KC_VERSION_STRING),
# and kc_version_resource() for the Windows version resource of a DLL or EXE.
configure_file(${CMAKE_CURRENT_LIST_DIR}/kc_version.h.in
               ${CMAKE_BINARY_DIR}/generated/kc_version.h @ONLY)

# The year of the latest release named in CHANGELOG.md ("## 1.0.0 - 2026-12-23").
# Without such an entry (the package check asks for one) the build's year.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md kc_release_lines REGEX "^## [0-9]")
set(KC_RELEASE_YEAR "")
if(kc_release_lines)
  list(GET kc_release_lines 0 kc_latest_release)
  string(REGEX MATCH " ([0-9][0-9][0-9][0-9])-[0-9][0-9]-[0-9][0-9]" kc_date "${kc_latest_release}")
  set(KC_RELEASE_YEAR "${CMAKE_MATCH_1}")
endif()
if(NOT KC_RELEASE_YEAR)
  string(TIMESTAMP KC_RELEASE_YEAR "%Y")
endif()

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
  # The copyright year is the release's, from the changelog's latest entry,
  # so that a rebuild of the same version makes the same resource.
  set(KC_RC_YEAR "${KC_RELEASE_YEAR}")
  set(KC_RC_NAME "${output}")
  set(KC_RC_FILENAME "${output}${suffix}")
  # The width in words, so that file properties tell a 32-bit DLL from a
  # 64-bit one of the same name.
  math(EXPR KC_RC_WIDTH "${CMAKE_SIZEOF_VOID_P} * 8")
  set(KC_RC_DESCRIPTION "${description} (${KC_RC_WIDTH}-bit)")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
endfunction()
