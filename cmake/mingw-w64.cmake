# Cross-building brondel.exe for 64-bit Windows with Debian's mingw-w64, its
# POSIX-threads compilers (std::thread), everything linked statically.
# Tests run under Debian's wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BRONDEL_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRONDEL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRONDEL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${BRONDEL_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${BRONDEL_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No DLL beside the program: the C and C++ runtimes and winpthreads inside.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
set(ZLIB_USE_STATIC_LIBS ON)  # libz.a, not the DLL
