# What a Windows cross build needs from the build machine: GoogleTest built
# from its sources with the cross compiler (Debian's googletest package), and
# the header-only nlohmann_json (the simulator's scenario reader), which the
# cross toolchain's find root would not see. The JSON headers are reached
# through a folder that holds them alone, never through the build machine's
# whole /usr/include.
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

find_path(DISCROBOT_HOST_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(DISCROBOT_HOST_JSON_INCLUDE)
  set(json_dir ${CMAKE_BINARY_DIR}/cross-deps)
  file(MAKE_DIRECTORY ${json_dir}/include)
  file(CREATE_LINK ${DISCROBOT_HOST_JSON_INCLUDE}/nlohmann ${json_dir}/include/nlohmann SYMBOLIC)
  file(WRITE ${json_dir}/nlohmann_jsonConfig.cmake
       "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
       "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
       "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
       "    INTERFACE_INCLUDE_DIRECTORIES ${json_dir}/include)\n"
       "endif()\n")
  file(WRITE ${json_dir}/nlohmann_jsonConfigVersion.cmake
       "set(PACKAGE_VERSION 3)\n"
       "if(PACKAGE_FIND_VERSION_MAJOR EQUAL 3)\n"
       "  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
       "endif()\n")
  set(nlohmann_json_DIR ${json_dir} CACHE PATH "" FORCE)
endif()
