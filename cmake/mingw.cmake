# Cross build for Windows with MinGW-w64, for the processor that the including
# toolchain file sets in CMAKE_SYSTEM_PROCESSOR, with the Wine loader it sets
# in wine_loader. The posix thread-model compilers are used: GoogleTest needs
# std::thread and friends.
set(CMAKE_SYSTEM_NAME Windows)
set(triplet ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)
# No link time in the headers: every build of one commit gives the same .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT -Wl,--no-insert-timestamp)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Built programs run under Wine. Debian's plain `wine` would start a 64-bit
# program through the 32-bit loader, emulated where the machine runs no
# 32-bit code: each build names the loader for its own processor.
set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_loader})
