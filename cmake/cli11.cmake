# CLI11 (Debian's libcli11-dev), header-only, for the tools' command lines.
# Its headers lie in the build machine's /usr/include, which a cross build
# must not search whole (the host's C library would shadow MinGW's): a
# folder of the build holds a link to CLI/ alone, and targets take that.
find_path(KC_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT KC_CLI11_DIR)
  message(FATAL_ERROR "CLI11 not found: install libcli11-dev (scripts/install-deps)")
endif()
set(kc_cli11_include ${CMAKE_BINARY_DIR}/cli11/include)
file(MAKE_DIRECTORY ${kc_cli11_include})
if(NOT EXISTS ${kc_cli11_include}/CLI)
  file(CREATE_LINK ${KC_CLI11_DIR}/CLI ${kc_cli11_include}/CLI SYMBOLIC)
endif()
add_library(kc_cli11 INTERFACE)
target_include_directories(kc_cli11 SYSTEM INTERFACE ${kc_cli11_include})
