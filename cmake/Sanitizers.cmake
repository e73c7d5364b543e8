# DISCROBOT_SANITIZE=<list>: every target built with those sanitizers, and
# every finding fatal.
#
# Left to their defaults the undefined-behaviour sanitizer prints its report
# and carries on, so a test that hit undefined behaviour still passed; the
# thread sanitizer goes on after a report and fails only at exit. Findings
# stop the program here, at compile time (no recovery code is generated, so
# no run-time option can turn a report back into a warning) and at run time
# (the options below, which every test gets: cmake/TestDefaults.cmake).
if(NOT DISCROBOT_SANITIZE)
  set(DISCROBOT_SANITIZER_ENVIRONMENT "")
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  message(FATAL_ERROR "DISCROBOT_SANITIZE needs GCC or Clang")
endif()
string(REPLACE "," ";" DISCROBOT_SANITIZERS "${DISCROBOT_SANITIZE}")
add_compile_options(-fsanitize=${DISCROBOT_SANITIZE} -fno-omit-frame-pointer)
add_link_options(-fsanitize=${DISCROBOT_SANITIZE})
if("undefined" IN_LIST DISCROBOT_SANITIZERS OR "address" IN_LIST DISCROBOT_SANITIZERS)
  add_compile_options(-fno-sanitize-recover=all)
  add_link_options(-fno-sanitize-recover=all)
endif()

# The run-time options, as ENVIRONMENT_MODIFICATION entries: appended to
# whatever the caller's environment holds, so that ours win (a later option
# overrides an earlier one) and a user's other options, such as
# suppressions, still apply.
set(DISCROBOT_SANITIZER_ENVIRONMENT "")
if("address" IN_LIST DISCROBOT_SANITIZERS)
  list(APPEND DISCROBOT_SANITIZER_ENVIRONMENT
       "ASAN_OPTIONS=string_append::halt_on_error=1:detect_leaks=1:exitcode=1")
endif()
if("undefined" IN_LIST DISCROBOT_SANITIZERS)
  list(APPEND DISCROBOT_SANITIZER_ENVIRONMENT
       "UBSAN_OPTIONS=string_append::halt_on_error=1:print_stacktrace=1:exitcode=1")
endif()
if("thread" IN_LIST DISCROBOT_SANITIZERS)
  list(APPEND DISCROBOT_SANITIZER_ENVIRONMENT
       "TSAN_OPTIONS=string_append::halt_on_error=1:exitcode=66:second_deadlock_stack=1")
endif()
