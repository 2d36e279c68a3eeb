# Windows x86, the program's own platform. Its programs run under Debian's
# 32-bit Wine loader.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(wine_loader /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
