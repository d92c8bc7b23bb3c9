# CLI11 (Debian's libcli11-dev, header-only) for the programs' command lines.
# Its headers stand among the build machine's own in /usr/include, which a
# cross build must never search; a folder of the build tree links to them
# alone, and kc_cli11 puts that folder on the include path.
find_file(KC_CLI11_HEADER CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT KC_CLI11_HEADER)
  message(FATAL_ERROR "CLI11 not found: scripts/install-deps installs libcli11-dev")
endif()
get_filename_component(kc_cli11_dir ${KC_CLI11_HEADER} DIRECTORY)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/cli11)
file(CREATE_LINK ${kc_cli11_dir} ${CMAKE_BINARY_DIR}/cli11/CLI SYMBOLIC)
add_library(kc_cli11 INTERFACE)
target_include_directories(kc_cli11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/cli11)
