# The decompression libraries for the Windows build, linked statically.
# Debian packages zlib for mingw-w64 (libz-mingw-w64-dev); the others are
# built here from Debian's own source packages, the versions the Linux
# build links, which scripts/fetch-windows-sources.sh fetches:
#   ISA-L (libisal, with nasm)  gzip
#   libzstd                     zstd
#   xz-utils (liblzma)          xz
#   bzip2 (libbz2)              bzip2, for the tests alone: the reference
#                               brondel's own decoder is held to
# Sets BRONDEL_DECOMPRESSION_LIBRARIES to their targets.
include(ExternalProject)

set(BRONDEL_WINDOWS_SOURCES "${PROJECT_SOURCE_DIR}/build-windows-sources" CACHE PATH
    "Where the Debian source packages of the compression libraries are unpacked")
execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fetch-windows-sources.sh ${BRONDEL_WINDOWS_SOURCES}
                RESULT_VARIABLE _brondel_fetched)
if(NOT _brondel_fetched EQUAL 0)
  message(FATAL_ERROR "could not fetch the compression libraries' Debian source packages into "
                      "${BRONDEL_WINDOWS_SOURCES}")
endif()

set(_deps ${CMAKE_BINARY_DIR}/deps)
file(MAKE_DIRECTORY ${_deps}/include/isa-l ${_deps}/lib)
set(_cross_args -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
                -DCMAKE_INSTALL_PREFIX=${_deps} -DBUILD_SHARED_LIBS=OFF -DCMAKE_CROSSCOMPILING_EMULATOR=)

# ISA-L: its own makefile knows mingw; nasm assembles the kernels. Built in a
# copy of the sources, which it builds in place.
ExternalProject_Add(brondel_isal_build
  DOWNLOAD_COMMAND ${CMAKE_COMMAND} -E copy_directory ${BRONDEL_WINDOWS_SOURCES}/libisal <SOURCE_DIR>
  CONFIGURE_COMMAND ""
  BUILD_IN_SOURCE ON
  BUILD_COMMAND $(MAKE) -f Makefile.unx arch=mingw AS=nasm lib  # $(MAKE): on the build's CPUs
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy <SOURCE_DIR>/bin/isa-l.a ${_deps}/lib/libisal.a
          COMMAND ${CMAKE_COMMAND} -E copy_directory <SOURCE_DIR>/include ${_deps}/include/isa-l
  BUILD_BYPRODUCTS ${_deps}/lib/libisal.a)

ExternalProject_Add(brondel_zstd_build
  SOURCE_DIR ${BRONDEL_WINDOWS_SOURCES}/libzstd
  SOURCE_SUBDIR build/cmake
  CMAKE_ARGS ${_cross_args} -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON
             -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF
  BUILD_BYPRODUCTS ${_deps}/lib/libzstd.a)

# liblzma alone, on two CPUs (a build command of its own runs on one
# otherwise): the xz and xzdec programs are not needed.
ExternalProject_Add(brondel_lzma_build
  SOURCE_DIR ${BRONDEL_WINDOWS_SOURCES}/xz-utils
  CMAKE_ARGS ${_cross_args}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target liblzma --parallel 2
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/liblzma.a ${_deps}/lib/liblzma.a
          COMMAND ${CMAKE_COMMAND} -E copy_directory <SOURCE_DIR>/src/liblzma/api ${_deps}/include
  BUILD_BYPRODUCTS ${_deps}/lib/liblzma.a)

# libbz2: six C files, compiled as part of this build, for the tests.
set(_bzip2 ${BRONDEL_WINDOWS_SOURCES}/bzip2)
enable_language(C)
add_library(brondel_bz2 STATIC ${_bzip2}/blocksort.c ${_bzip2}/huffman.c ${_bzip2}/crctable.c
                               ${_bzip2}/randtable.c ${_bzip2}/compress.c ${_bzip2}/decompress.c ${_bzip2}/bzlib.c)
target_include_directories(brondel_bz2 SYSTEM PUBLIC ${_bzip2})

foreach(_lib isal zstd lzma)
  add_library(brondel_${_lib} INTERFACE)
  add_dependencies(brondel_${_lib} brondel_${_lib}_build)
  target_include_directories(brondel_${_lib} SYSTEM INTERFACE ${_deps}/include)
  target_link_libraries(brondel_${_lib} INTERFACE ${_deps}/lib/lib${_lib}.a)
endforeach()
target_compile_definitions(brondel_lzma INTERFACE LZMA_API_STATIC)

set(BRONDEL_DECOMPRESSION_LIBRARIES brondel_isal brondel_zstd brondel_lzma)
