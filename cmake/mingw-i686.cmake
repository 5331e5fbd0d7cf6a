# Cross build for 32-bit Windows with Debian's MinGW-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KELVO_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER   ${KELVO_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELVO_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${KELVO_TRIPLE}-windres)
set(CMAKE_OBJDUMP      ${KELVO_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${KELVO_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under 32-bit Wine in the build tree's private prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
