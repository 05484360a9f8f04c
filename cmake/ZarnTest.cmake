# zarn_add_test(NAME SOURCES src... [LIBS lib...] [LABELS label...] [TIMEOUT s])
# One GoogleTest program; every test in it becomes a CTest test. Unit tests carry the label "unit"
# (the sanitizer stage of CI runs those); end-to-end tests pass LABELS e2e.
function(zarn_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(ZARN_UNIT_TESTS_ONLY AND NOT "unit" IN_LIST ARG_LABELS)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Listing the tests of a sanitized program on a loaded machine can take longer than the default 5 s.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
               ENVIRONMENT "ZARN_BUILD_DIR=${CMAKE_BINARY_DIR};ZARN_SOURCE_DIR=${CMAKE_SOURCE_DIR};TMPDIR=${ZARN_TEST_TMPDIR}"
               FIXTURES_REQUIRED zarn_test_tmpdir)
endfunction()

# Every test's temporary folder, one of the build's own: set up empty before the tests and checked empty after
# them (CTest adds both to any selection of tests).
set(ZARN_TEST_TMPDIR ${CMAKE_BINARY_DIR}/test-tmp)
function(zarn_add_test_tmpdir_fixture)
  add_test(NAME zarn_test_tmpdir_setup
           COMMAND ${CMAKE_COMMAND} -DFOLDER=${ZARN_TEST_TMPDIR} -DMODE=setup -P ${PROJECT_SOURCE_DIR}/cmake/TestTempFolder.cmake)
  add_test(NAME zarn_test_tmpdir_left_clean
           COMMAND ${CMAKE_COMMAND} -DFOLDER=${ZARN_TEST_TMPDIR} -DMODE=check -P ${PROJECT_SOURCE_DIR}/cmake/TestTempFolder.cmake)
  set_tests_properties(zarn_test_tmpdir_setup PROPERTIES FIXTURES_SETUP zarn_test_tmpdir)
  set_tests_properties(zarn_test_tmpdir_left_clean PROPERTIES FIXTURES_CLEANUP zarn_test_tmpdir)
endfunction()
