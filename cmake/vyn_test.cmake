# vyn_add_test(NAME LABEL [TSAN] SOURCES... LIBS ...): one GoogleTest executable whose cases are
# registered with CTest under the subsystem's label. With TSAN the case names get the prefix
# "tsan.", which the tsan test preset selects to run them under ThreadSanitizer; give thread
# stress tests an executable of their own.
function(vyn_add_test name label)
  cmake_parse_arguments(ARG "TSAN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vyn_test_support vyn_test_main GTest::gmock GTest::gtest)
  set(prefix "")
  if(ARG_TSAN)
    set(prefix "tsan.")
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${prefix}" PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()
