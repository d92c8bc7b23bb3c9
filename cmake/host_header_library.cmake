# A header-only library from Debian's packages (CLI11, nlohmann/json) as an
# INTERFACE target. Their headers stand among the build machine's own in
# /usr/include, which a cross build must never search: a folder of the build
# tree links to the library's folder alone, and the target puts that folder
# on the include path.
#   kc_host_header_library(TARGET HEADER PACKAGE): HEADER as included
#   ("CLI/CLI.hpp"); PACKAGE names the Debian package in the error.
function(kc_host_header_library target header package)
  string(MAKE_C_IDENTIFIER "KC_HEADER_${target}" found)
  find_file(${found} ${header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${found})
    message(FATAL_ERROR "${header} not found: scripts/install-deps installs ${package}")
  endif()
  get_filename_component(header_dir ${${found}} DIRECTORY)
  get_filename_component(link_name ${header_dir} NAME)
  set(root ${CMAKE_BINARY_DIR}/${target})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${link_name})
    file(CREATE_LINK ${header_dir} ${root}/${link_name} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${root})
endfunction()

kc_host_header_library(kc_cli11 CLI/CLI.hpp libcli11-dev)
kc_host_header_library(kc_nlohmann_json nlohmann/json.hpp nlohmann-json3-dev)
