# GoogleTest for both builds, and kc_add_gtest() to register a test program.
include(GoogleTest)

if(WIN32)
  # Built from the distribution's sources for the cross target.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()

# Every Wine test needs the Wine server and services started outside ctest's
# output pipe; the fixture does that once and shuts them down at the end.
set(KC_TEST_FIXTURES "")
if(WIN32)
  set(KC_TEST_FIXTURES wine)
endif()

# kc_add_gtest(target [LABELS l...] [TIMEOUT s])
function(kc_add_gtest target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(labels ${ARG_LABELS})
  if(WIN32)
    list(APPEND labels win32)
  else()
    list(APPEND labels native)
  endif()
  # The discovery's PROPERTIES is one flat list that cannot carry a list
  # value: with two labels the second would be read as a property name and
  # the fixture after it lost. So the labels are set on the discovered tests
  # by a file that ctest reads after their list.
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(KC_TEST_FIXTURES)
    list(APPEND properties FIXTURES_REQUIRED ${KC_TEST_FIXTURES})
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${properties})
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${labels_file}
       "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# kc_add_test(NAME name COMMAND ...): a plain command test with the fixture.
function(kc_add_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
                       FIXTURES_REQUIRED "${KC_TEST_FIXTURES}")
endfunction()
