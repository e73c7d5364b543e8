# What every test of the build gets, whoever adds it:
#  - a time limit, so that a hang fails in minutes instead of at CI's limit;
#  - in a sanitized build, the sanitizers' run-time options that make every
#    finding fatal (DISCROBOT_SANITIZER_ENVIRONMENT, cmake/Sanitizers.cmake).
# The test every_test_is_bounded (scripts/check_test_settings.sh) reads the
# tests back from ctest and fails on one that lacks either.
#
# A CMakeLists.txt that adds tests calls discrobot_test_defaults() once,
# before or after adding them: the settings are applied when the directory
# has been read, to every test added there by then. GoogleTest programs are
# registered with discrobot_discover_tests(), whose cases ctest learns only
# from the program itself; they get the same settings through a file ctest
# reads after the cases.
include(GoogleTest)

set(DISCROBOT_TEST_TIMEOUT 300 CACHE STRING "Time limit in seconds of a test that sets none")
set(DISCROBOT_TEST_LAUNCHER ${PROJECT_SOURCE_DIR}/scripts/test-run.sh)

macro(discrobot_test_defaults)
  cmake_language(DEFER CALL _discrobot_apply_test_defaults)
endmacro()

# discrobot_discover_tests(<target> <label>): each case of a GoogleTest
# program as a test of its own, run through the launcher, which fails a run
# that ended before GoogleTest finished (a case that called exit(0), say)
# and keeps GoogleTest's variables in the caller's environment from
# narrowing the cases found or run. (Windows programs run whole, through
# the cross build's emulator, which does the same.)
function(discrobot_discover_tests target label)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${DISCROBOT_TEST_LAUNCHER})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 PROPERTIES LABELS ${label} TIMEOUT 120)
  set_property(DIRECTORY APPEND PROPERTY DISCROBOT_DISCOVERED_TARGETS ${target})
endfunction()

function(_discrobot_apply_test_defaults)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT timeout)
    if(NOT timeout)
      set_tests_properties(${test} PROPERTIES TIMEOUT ${DISCROBOT_TEST_TIMEOUT})
    endif()
    if(DISCROBOT_SANITIZER_ENVIRONMENT)
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                   ${DISCROBOT_SANITIZER_ENVIRONMENT})
    endif()
  endforeach()

  get_property(discovered DIRECTORY PROPERTY DISCROBOT_DISCOVERED_TARGETS)
  if(NOT discovered OR NOT DISCROBOT_SANITIZER_ENVIRONMENT)
    return()
  endif()
  # Read by ctest after the include files of the discovered cases, which
  # leave each program's cases in <target>_TESTS.
  set(script "")
  foreach(target IN LISTS discovered)
    string(APPEND script
      "if(${target}_TESTS)\n"
      "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT_MODIFICATION\n"
      "                       [==[${DISCROBOT_SANITIZER_ENVIRONMENT}]==])\n"
      "endif()\n")
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/discrobot_test_defaults.cmake)
  file(WRITE ${file} "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
