# nlohmann/json (Debian's nlohmann-json3-dev, header-only) for the JSON the
# tools write. Like CLI11, its headers stand among the build machine's own,
# so a folder of the build tree links to them alone.
find_file(KC_NLOHMANN_JSON_HEADER nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT KC_NLOHMANN_JSON_HEADER)
  message(FATAL_ERROR "nlohmann/json not found: scripts/install-deps installs nlohmann-json3-dev")
endif()
get_filename_component(kc_nlohmann_json_dir ${KC_NLOHMANN_JSON_HEADER} DIRECTORY)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/nlohmann_json)
file(CREATE_LINK ${kc_nlohmann_json_dir} ${CMAKE_BINARY_DIR}/nlohmann_json/nlohmann SYMBOLIC)
add_library(kc_nlohmann_json INTERFACE)
target_include_directories(kc_nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/nlohmann_json)
