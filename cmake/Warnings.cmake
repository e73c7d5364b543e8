# Warnings for the project's own targets: discrobot_warnings(<target>)
function(discrobot_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wformat=2
                              -Wnon-virtual-dtor -Wcast-align -Wnull-dereference
                              -Wimplicit-fallthrough>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic -Wshadow -Wformat=2
                            -Wstrict-prototypes>)
  if(DISCROBOT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
