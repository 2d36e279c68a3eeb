# Windows x64. Its programs run under Debian's 64-bit Wine loader, natively.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(wine_loader /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
