# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads variant).
# Programs are linked statically (libgcc, libstdc++, winpthread) so that Wine and
# Windows need no MinGW runtime DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

# zlib and libzip for the target, as tools/build-windows-deps installs them (the
# top CMakeLists.txt points pkg-config there).
set(MAILSTOW_WINDOWS_DEPS "${CMAKE_BINARY_DIR}/deps" CACHE PATH "zlib and libzip built for Windows")

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${MAILSTOW_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The Windows 7 interfaces (psapi through kernel32).
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601")
