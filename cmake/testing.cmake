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

# Every test carries the build's label (win32, win64 or native) and its suite's
# (KC_TEST_SUITE, set by each suite's folder: unit, integration, soak), so
# that `ctest -L unit` runs the unit tests; LABELS adds more.
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KC_BUILD_LABEL win64)
elseif(WIN32)
  set(KC_BUILD_LABEL win32)
else()
  set(KC_BUILD_LABEL native)
endif()
function(kc_test_labels out)
  set(labels ${ARGN} ${KC_TEST_SUITE} ${KC_BUILD_LABEL})
  list(REMOVE_DUPLICATES labels)
  set(${out} "${labels}" PARENT_SCOPE)
endfunction()

# kc_add_gtest(target [LABELS l...] [TIMEOUT s])
function(kc_add_gtest target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  kc_test_labels(labels ${ARG_LABELS})
  gtest_discover_tests(${target}
    TEST_LIST ${target}_TESTS
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} FIXTURES_REQUIRED "${KC_TEST_FIXTURES}")
  # The labels, a list, are set once the tests are known: the discovery's
  # own PROPERTIES would take the list apart.
  set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${label_file} "if(${target}_TESTS)\n"
       "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
endfunction()

# kc_add_test(NAME name COMMAND ...): a plain command test with the fixture.
function(kc_add_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  kc_test_labels(labels ${ARG_LABELS})
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}"
                       FIXTURES_REQUIRED "${KC_TEST_FIXTURES}")
endfunction()
