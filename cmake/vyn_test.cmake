# vyn_add_test(NAME LABEL SOURCES... LIBS ...): one GoogleTest executable whose cases are
# registered with CTest under the given label (one label per subsystem).
function(vyn_add_test name label)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vyn_test_support GTest::gmock GTest::gtest)
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()
