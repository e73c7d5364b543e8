# cmake -DBUILD_DIR=... -DSCRATCH=... -DEXAMPLES=... -DLIBDIR=... -DVERSION=...
#       -DGENERATOR=... -DMAKE_PROGRAM=... -DC_COMPILER=...
#       [-DFLAGS=...] [-DLIBS=...] [-DPKG_CONFIG=...]
#       [-DCLI=1 -DBINDIR=... -DMANDIR=... -DCOMPLETIONDIR=...] -P CheckInstall.cmake
#
# Installs the build into a scratch prefix, then builds the README's example
# host against that prefix twice, once with the CMake package and once with a
# plain compiler line from pkg-config, and runs each. With CLI, the installed
# discrobot command runs from the prefix, and its man page and completion
# are there. FLAGS go to every
# compile and link, LIBS at the end of every link (both for sanitized builds).
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

separate_arguments(flags UNIX_COMMAND "${FLAGS}")
separate_arguments(libs UNIX_COMMAND "${LIBS}")
set(prefix ${SCRATCH}/prefix)
file(REMOVE_RECURSE ${SCRATCH})
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
if(IS_ABSOLUTE "${LIBDIR}")
  message(FATAL_ERROR "an absolute CMAKE_INSTALL_LIBDIR does not follow --prefix: cannot check a scratch install")
endif()
set(libdir ${prefix}/${LIBDIR})

# The version the package and the pkg-config files report.
set(PACKAGE_FIND_VERSION ${VERSION})
include(${libdir}/cmake/discrobot/discrobotConfigVersion.cmake)
if(NOT PACKAGE_VERSION STREQUAL VERSION)
  message(FATAL_ERROR "the package says version ${PACKAGE_VERSION}, the project ${VERSION}")
endif()

# 1. find_package. The flags reach the example's targets only, after the
# compiler checks, which would not link with them.
file(WRITE ${SCRATCH}/flags.cmake
     "add_compile_options(${flags})\nadd_link_options(${flags})\nlink_libraries(${libs})\n")
run("configure with find_package" ${CMAKE_COMMAND} -S ${EXAMPLES} -B ${SCRATCH}/cmake
    -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_PROJECT_INCLUDE=${SCRATCH}/flags.cmake)
run("build with find_package" ${CMAKE_COMMAND} --build ${SCRATCH}/cmake)
run("run the find_package build" ${SCRATCH}/cmake/enum_robots)
message(STATUS "find_package build:\n${run_output}")

# 2. pkg-config and a plain compiler line.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is not installed (scripts/setup.sh installs it)")
endif()
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
unset(ENV{PKG_CONFIG_LIBDIR})
foreach(package discrobot discrobot-sim)
  run("pkg-config ${package}" ${PKG_CONFIG} --modversion ${package})
  string(STRIP "${run_output}" reported)
  if(NOT reported STREQUAL VERSION)
    message(FATAL_ERROR "${package}.pc says version ${reported}, the project ${VERSION}")
  endif()
endforeach()
run("pkg-config flags" ${PKG_CONFIG} --cflags --libs discrobot-sim)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
# As the README builds it: the program finds the shared library outside the
# system's folders by the run path it is linked with, or else by
# LD_LIBRARY_PATH.
run("pkg-config libdir" ${PKG_CONFIG} --variable=libdir discrobot)
string(STRIP "${run_output}" pc_libdir)
run("compile with pkg-config" ${C_COMPILER} ${flags} -o ${SCRATCH}/enum_robots_pc
    ${EXAMPLES}/enum_robots.c ${pc_flags} -Wl,-rpath,${pc_libdir} ${libs})
run("run the pkg-config build" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${SCRATCH}/enum_robots_pc)
message(STATUS "pkg-config build:\n${run_output}")
run("compile with pkg-config, no run path" ${C_COMPILER} ${flags} -o ${SCRATCH}/enum_robots_plain
    ${EXAMPLES}/enum_robots.c ${pc_flags} ${libs})
run("run it with LD_LIBRARY_PATH" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${SCRATCH}/enum_robots_plain)

# 3. The command-line host, run from the prefix as installed (it finds the
# shared library there by itself).
if(CLI)
  run("the installed discrobot" ${prefix}/${BINDIR}/discrobot --version)
  string(STRIP "${run_output}" reported)
  if(NOT reported STREQUAL "discrobot ${VERSION}")
    message(FATAL_ERROR "discrobot --version says \"${reported}\", the project ${VERSION}")
  endif()
  # Its simulated robots are kept in the scratch folder, not the user's.
  run("the installed discrobot's list" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
      XDG_STATE_HOME=${SCRATCH}/state ${prefix}/${BINDIR}/discrobot list)
  foreach(file ${MANDIR}/man1/discrobot.1 ${COMPLETIONDIR}/discrobot)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "${file} is not installed")
    endif()
  endforeach()
  file(READ ${prefix}/${MANDIR}/man1/discrobot.1 man)
  file(READ ${prefix}/${COMPLETIONDIR}/discrobot completion)
  if(NOT man MATCHES "\\.SS publish" OR NOT completion MATCHES "complete -F _discrobot discrobot")
    message(FATAL_ERROR "the installed man page or completion is not discrobot's")
  endif()
  # The man page's SEE ALSO names installed documents only: each file it
  # names (\fIname.md\fR) is in the prefix's share/doc/discrobot.
  string(REGEX MATCH "\\.SH \"SEE ALSO\"\n[^\n]*" see_also "${man}")
  string(REGEX MATCHALL "\\\\fI[a-z]+\\.md\\\\fR" named "${see_also}")
  if(NOT named)
    message(FATAL_ERROR "the man page's SEE ALSO names no document: ${see_also}")
  endif()
  foreach(document ${named})
    string(REGEX REPLACE "\\\\f[IR]" "" document "${document}")
    if(NOT EXISTS ${prefix}/${DATADIR}/doc/discrobot/${document})
      message(FATAL_ERROR "the man page's SEE ALSO names ${document}, which is not installed")
    endif()
  endforeach()
  message(STATUS "discrobot: ${reported}")
endif()
