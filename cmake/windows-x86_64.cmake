# Cross-compiling for 64-bit Windows (8 or later) with Debian's mingw-w64
# toolchain. The -posix compilers are the ones whose C++ library has
# std::thread; the programs link the C and C++ runtimes statically, so each
# .exe runs on a bare Windows without extra DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KZT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KZT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KZT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KZT_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KZT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
