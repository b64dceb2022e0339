# Cross-compiling kal for 64-bit Windows with Debian's mingw-w64 toolchain
# (package g++-mingw-w64-x86-64).  Use it as
#   cmake -S . -B build/windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The compiler's posix thread model: the library starts no threads, but the
# tool and the test suite use std::thread, which this compiler offers only in
# that model.  Everything is linked statically (libgcc, the C++ runtime and
# winpthread), so kal.dll and kal.exe import only Windows' own system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KAL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${KAL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${KAL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KAL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Programs built here run under Wine on the build machine (tests, try-runs).
find_program(KAL_WINE_PROGRAM wine)
if(KAL_WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KAL_WINE_PROGRAM})
endif()
