# Warnings for the project's own targets: discrobot_warnings(<target>)
#
# GCC and Clang get the list below, each flag only when the compiler in use
# takes it (checked once per language and cached), so an older or another
# GCC-like compiler still builds; MSVC gets /W4. Other compilers get none.
include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)

set(DISCROBOT_CXX_WARNING_CANDIDATES
  -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wnon-virtual-dtor -Wcast-align
  -Wnull-dereference -Wimplicit-fallthrough)
set(DISCROBOT_C_WARNING_CANDIDATES
  -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wstrict-prototypes)

# discrobot_supported_flags(<C|CXX> <out-var> <flag>...): the flags the
# language's compiler accepts.
function(discrobot_supported_flags language out)
  set(kept "")
  foreach(flag IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "DISCROBOT_${language}_TAKES${flag}" result)
    if(language STREQUAL "CXX")
      check_cxx_compiler_flag(${flag} ${result})
    else()
      check_c_compiler_flag(${flag} ${result})
    endif()
    if(${result})
      list(APPEND kept ${flag})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# The flags of one language: its warnings, and the flag that makes them fatal.
function(discrobot_language_warnings language warnings_out werror_out)
  set(id ${CMAKE_${language}_COMPILER_ID})
  if(id STREQUAL "MSVC")
    set(${warnings_out} /W4 PARENT_SCOPE)
    set(${werror_out} /WX PARENT_SCOPE)
  elseif(id MATCHES "GNU|Clang")
    discrobot_supported_flags(${language} flags ${DISCROBOT_${language}_WARNING_CANDIDATES})
    set(${warnings_out} ${flags} PARENT_SCOPE)
    set(${werror_out} -Werror PARENT_SCOPE)
  else()
    set(${warnings_out} "" PARENT_SCOPE)
    set(${werror_out} "" PARENT_SCOPE)
  endif()
endfunction()

discrobot_language_warnings(CXX DISCROBOT_CXX_WARNINGS DISCROBOT_CXX_WERROR)
discrobot_language_warnings(C DISCROBOT_C_WARNINGS DISCROBOT_C_WERROR)

function(discrobot_warnings target)
  target_compile_options(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${DISCROBOT_CXX_WARNINGS}>"
    "$<$<COMPILE_LANGUAGE:C>:${DISCROBOT_C_WARNINGS}>")
  if(DISCROBOT_WERROR)
    target_compile_options(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${DISCROBOT_CXX_WERROR}>"
      "$<$<COMPILE_LANGUAGE:C>:${DISCROBOT_C_WERROR}>")
  endif()
endfunction()
