# Cross-compiling the Windows x86-64 launcher on Debian with MinGW-w64 (the POSIX thread
# model, which std::thread needs). The dependencies that Debian has no MinGW package for
# are built by scripts/build-windows-deps into BRIMWHEEL_WIN_DEPS.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

if(NOT BRIMWHEEL_WIN_DEPS)
  if(DEFINED ENV{BRIMWHEEL_WIN_DEPS})
    set(BRIMWHEEL_WIN_DEPS $ENV{BRIMWHEEL_WIN_DEPS})
  else()
    set(BRIMWHEEL_WIN_DEPS $ENV{HOME}/.cache/brimwheel-win-deps)
  endif()
endif()
set(BRIMWHEEL_WIN_DEPS ${BRIMWHEEL_WIN_DEPS} CACHE PATH "Cross-built dependencies (scripts/build-windows-deps)")
# try_compile projects see the toolchain file again, but not our cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRIMWHEEL_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET} ${BRIMWHEEL_WIN_DEPS}/prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: no MinGW runtime DLLs beside it. -static takes no effect on
# a library that CMake found as an import library (libz.dll.a): zlib is asked for as the
# static libz.a, which Windows needs since it ships no zlib1.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)
