# Installation, as a C library is installed: the public headers, the shared
# library, the simulator's test kit (a static library), a CMake package
# (find_package(discrobot): discrobot::discrobot and discrobot::sim) and
# pkg-config files (discrobot, discrobot-sim); and the command-line host,
# discrobot, with its man page and bash completion.
include(CMakePackageConfigHelpers)

set(DISCROBOT_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/discrobot)
set(DISCROBOT_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/discrobot
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

set(DISCROBOT_INSTALLED_TARGETS discrobot)
if(TARGET discrobot_sim)
  set_target_properties(discrobot_sim PROPERTIES EXPORT_NAME sim)
  list(APPEND DISCROBOT_INSTALLED_TARGETS discrobot_sim)
endif()
install(TARGETS ${DISCROBOT_INSTALLED_TARGETS} EXPORT discrobotTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT discrobotTargets NAMESPACE discrobot:: DESTINATION ${DISCROBOT_PACKAGE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/discrobotConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/discrobotConfig.cmake
                              INSTALL_DESTINATION ${DISCROBOT_PACKAGE_DIR})
# The shared library's soname stays 0 through the 0.x releases, so any 0.x
# at or above the one asked for will do.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/discrobotConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/discrobotConfig.cmake
              ${PROJECT_BINARY_DIR}/discrobotConfigVersion.cmake
        DESTINATION ${DISCROBOT_PACKAGE_DIR})

# pkg-config files that find their prefix from where they lie, so that an
# install into another prefix (cmake --install --prefix, DESTDIR) stays right.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(DISCROBOT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH up "/${DISCROBOT_PKGCONFIG_DIR}" "/")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(DISCROBOT_PC_PREFIX "\${pcfiledir}/${up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(DISCROBOT_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(DISCROBOT_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# What a C host must add to link the static, C++ test kit: the C++ runtime
# (the libraries the C++ compiler links and the C compiler does not) and
# threads. The CMake package adds the runtime only to links that the C++
# compiler does not make.
set(DISCROBOT_CXX_RUNTIME "")
foreach(lib IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
  if(NOT lib IN_LIST CMAKE_C_IMPLICIT_LINK_LIBRARIES AND NOT lib IN_LIST DISCROBOT_CXX_RUNTIME)
    list(APPEND DISCROBOT_CXX_RUNTIME ${lib})
  endif()
endforeach()
if(NOT DISCROBOT_CXX_RUNTIME)
  set(DISCROBOT_CXX_RUNTIME stdc++)
endif()
set(DISCROBOT_PC_CXX_RUNTIME "")
foreach(lib IN LISTS DISCROBOT_CXX_RUNTIME)
  string(APPEND DISCROBOT_PC_CXX_RUNTIME " -l${lib}")
  if(TARGET discrobot_sim)
    target_link_libraries(discrobot_sim INTERFACE
      "$<INSTALL_INTERFACE:$<$<NOT:$<LINK_LANGUAGE:CXX>>:${lib}>>")
  endif()
endforeach()
string(STRIP "${DISCROBOT_PC_CXX_RUNTIME}" DISCROBOT_PC_CXX_RUNTIME)

configure_file(${PROJECT_SOURCE_DIR}/cmake/discrobot.pc.in ${PROJECT_BINARY_DIR}/discrobot.pc @ONLY)
set(DISCROBOT_PC_FILES ${PROJECT_BINARY_DIR}/discrobot.pc)
if(TARGET discrobot_sim)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/discrobot-sim.pc.in ${PROJECT_BINARY_DIR}/discrobot-sim.pc @ONLY)
  list(APPEND DISCROBOT_PC_FILES ${PROJECT_BINARY_DIR}/discrobot-sim.pc)
endif()
install(FILES ${DISCROBOT_PC_FILES} DESTINATION ${DISCROBOT_PKGCONFIG_DIR})

set(DISCROBOT_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
if(TARGET discrobot-cli)
  install(TARGETS discrobot-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(DISCROBOT_CLI_MAN)
    install(FILES ${DISCROBOT_CLI_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${DISCROBOT_CLI_COMPLETION} DESTINATION ${DISCROBOT_COMPLETION_DIR} RENAME discrobot)
  endif()
  # The documents the man page's SEE ALSO names: the command line's guide,
  # the scenario format and the library's interface.
  install(FILES ${PROJECT_SOURCE_DIR}/docs/cli.md ${PROJECT_SOURCE_DIR}/docs/simulator.md
                ${PROJECT_SOURCE_DIR}/docs/reference.md
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/discrobot)
endif()

# The test: install into a scratch prefix under the build tree and build the
# README's example host against it with the package and with pkg-config.
# A cross build cannot run the host it builds there, so it leaves this out.
if(DISCROBOT_TESTS AND TARGET discrobot_sim AND NOT CMAKE_CROSSCOMPILING)
  find_program(DISCROBOT_PKG_CONFIG NAMES pkg-config pkgconf)
  set(check_flags "")
  set(check_libs "")
  if(DISCROBOT_SANITIZE)
    # The installed library is sanitized; so must be the hosts built on it.
    set(check_flags "-fsanitize=${DISCROBOT_SANITIZE}")
    if("undefined" IN_LIST DISCROBOT_SANITIZERS OR "address" IN_LIST DISCROBOT_SANITIZERS)
      string(APPEND check_flags " -fno-sanitize-recover=all")
    endif()
    if(CMAKE_C_COMPILER_ID MATCHES "Clang")
      # Clang links the sanitizers' C++ part, which the C++ library needs,
      # into a C program only when asked, and that part needs the C++
      # runtime.
      string(APPEND check_flags " -fsanitize-link-c++-runtime")
      set(check_libs "${DISCROBOT_PC_CXX_RUNTIME}")
    endif()
  endif()
  add_test(NAME installed_package
           COMMAND ${CMAKE_COMMAND}
                   -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DSCRATCH=${PROJECT_BINARY_DIR}/install-check
                   -DEXAMPLES=${PROJECT_SOURCE_DIR}/docs/examples
                   -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
                   -DVERSION=${PROJECT_VERSION}
                   -DGENERATOR=${CMAKE_GENERATOR}
                   -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
                   -DC_COMPILER=${CMAKE_C_COMPILER}
                   -DFLAGS=${check_flags}
                   -DLIBS=${check_libs}
                   -DPKG_CONFIG=${DISCROBOT_PKG_CONFIG}
                   -DCLI=$<TARGET_EXISTS:discrobot-cli>
                   -DBINDIR=${CMAKE_INSTALL_BINDIR}
                   -DMANDIR=${CMAKE_INSTALL_MANDIR}
                   -DCOMPLETIONDIR=${DISCROBOT_COMPLETION_DIR}
                   -DDATADIR=${CMAKE_INSTALL_DATADIR}
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckInstall.cmake)
  set_tests_properties(installed_package PROPERTIES LABELS install TIMEOUT 120)
endif()
