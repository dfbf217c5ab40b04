# Cross build for 32-bit Windows with Debian's MinGW-w64: the Setup.exe that
# vendors ship by default.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SETUP_MINGW_TRIPLE i686-w64-mingw32)
set(SETUP_WINE_WIDTH 32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
