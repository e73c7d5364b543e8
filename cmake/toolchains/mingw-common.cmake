# Shared part of the mingw-w64 toolchain files: set DISCROBOT_MINGW_TRIPLET
# and CMAKE_SYSTEM_PROCESSOR before including this.
set(CMAKE_C_COMPILER ${DISCROBOT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DISCROBOT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${DISCROBOT_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DISCROBOT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime is linked in statically (libgcc, libstdc++, winpthread), so the
# DLL and the programs need nothing beyond the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine, through a launcher that starts a program
# again when Wine could not start it at all.
find_program(DISCROBOT_WINE wine)
if(DISCROBOT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh)
endif()
