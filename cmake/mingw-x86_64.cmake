# Cross build for 64-bit Windows with Debian's MinGW-w64: a 64-bit Setup.exe,
# and the build that is tested on hosts that cannot run 32-bit Linux programs.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SETUP_MINGW_TRIPLE x86_64-w64-mingw32)
set(SETUP_WINE_WIDTH 64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
