# vyn_add_test(NAME LABEL [TSAN] SOURCES... LIBS ...): one GoogleTest executable whose cases are
# registered with CTest under the subsystem's label. With TSAN the case names get the prefix
# "tsan.", which the tsan test preset selects to run them under ThreadSanitizer; give thread
# stress tests an executable of their own. Nothing is built without VYN_BUILD_TESTS.
function(vyn_add_test name label)
  if(NOT VYN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "TSAN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vyn_test_support vyn_test_main GTest::gmock GTest::gtest)
  set(prefix "")
  if(ARG_TSAN)
    set(prefix "tsan.")
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${prefix}" PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()

# vyn_add_header_checks(LABEL PREFIX ROOT): one test per header ROOT/PREFIX*.h that compiles it on
# its own with only ROOT on the include path (with VYN_BUILD_TESTS).
function(vyn_add_header_checks label prefix root)
  if(NOT VYN_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${root} ${root}/${prefix}*.h)
  foreach(header ${headers})
    add_test(NAME ${label}.header_alone.${header}
      COMMAND ${CMAKE_CXX_COMPILER} -x c++ -fsyntax-only -std=c++20 -Wall -Wextra -Werror
        -I${root} ${root}/${header})
    set_tests_properties(${label}.header_alone.${header} PROPERTIES LABELS ${label})
  endforeach()
endfunction()
