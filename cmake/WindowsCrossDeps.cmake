# What a Windows cross build needs from the build machine: GoogleTest built
# from its sources with the cross compiler (Debian's googletest package), and
# the header-only nlohmann_json (the simulator's scenario reader, and the
# command-line host's JSON) and CLI11 (the host's parser), which the cross
# toolchain's find root would not see. Their headers are reached through a
# folder that holds them alone, never through the build machine's whole
# /usr/include.
set(DISCROBOT_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")

if(DISCROBOT_TESTS AND NOT TARGET GTest::gtest)
  if(NOT EXISTS ${DISCROBOT_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${DISCROBOT_GTEST_SOURCE} "
                        "(Debian package googletest; scripts/setup-windows.sh installs it)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # Its own build names the targets GTest::gtest, GTest::gmock and so on.
  add_subdirectory(${DISCROBOT_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Test code needs no full optimisation, and CI builds it on two cores.
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    foreach(target gtest gmock)
      target_compile_options(${target} PRIVATE -O1)
    endforeach()
  endif()
endif()

# discrobot_host_headers(<package> <target> <header> <folder> <version>): the
# headers of a header-only package of the build machine as <target>, found
# by find_package(<package> <major version>).
function(discrobot_host_headers package target header folder version)
  string(TOUPPER ${package} upper)
  find_path(DISCROBOT_HOST_${upper}_INCLUDE ${header} PATHS /usr/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
  if(NOT DISCROBOT_HOST_${upper}_INCLUDE)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/cross-deps/${package})
  file(MAKE_DIRECTORY ${dir}/include)
  file(CREATE_LINK ${DISCROBOT_HOST_${upper}_INCLUDE}/${folder} ${dir}/include/${folder} SYMBOLIC)
  file(WRITE ${dir}/${package}Config.cmake
       "if(NOT TARGET ${target})\n"
       "  add_library(${target} INTERFACE IMPORTED)\n"
       "  set_target_properties(${target} PROPERTIES\n"
       "    INTERFACE_INCLUDE_DIRECTORIES ${dir}/include)\n"
       "endif()\n")
  file(WRITE ${dir}/${package}ConfigVersion.cmake
       "set(PACKAGE_VERSION ${version})\n"
       "if(NOT PACKAGE_FIND_VERSION OR PACKAGE_FIND_VERSION_MAJOR EQUAL ${version})\n"
       "  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
       "endif()\n")
  set(${package}_DIR ${dir} CACHE PATH "" FORCE)
endfunction()

discrobot_host_headers(nlohmann_json nlohmann_json::nlohmann_json nlohmann/json.hpp nlohmann 3)
discrobot_host_headers(CLI11 CLI11::CLI11 CLI/CLI.hpp CLI 2)
