# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (POSIX thread model); the programs
# run under Wine on the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_kiv_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_kiv_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kiv_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_kiv_triple}-windres)
set(CMAKE_AR ${_kiv_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_kiv_triple}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${_kiv_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained .exe files: no libstdc++-6.dll, libwinpthread-1.dll or libgcc_s_seh-1.dll to ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# add_test(COMMAND <target>), CTest and gtest_discover_tests start the .exe files through this:
# wine with WINEDEBUG=-all, which keeps Wine's own diagnostics out of the programs' stderr, and a
# second try after Wine's start failure alone (see the script).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-test.sh)
