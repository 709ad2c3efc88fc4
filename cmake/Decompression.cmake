# The decompression libraries, all from Debian and linked dynamically:
#   ISA-L (libisal-dev)   gzip, two to three times zlib's inflate speed
#   libzstd (libzstd-dev) zstd
#   liblzma (liblzma-dev) xz
# (bzip2 is decoded by brondel's own decoder; libbz2 is only the tests'
# reference.) Sets BRONDEL_DECOMPRESSION_LIBRARIES to their targets.

set(_brondel_missing "")

find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h)
find_library(ISAL_LIBRARY isal)
if(ISAL_INCLUDE_DIR AND ISAL_LIBRARY)
  add_library(brondel_isal UNKNOWN IMPORTED)
  set_target_properties(brondel_isal PROPERTIES IMPORTED_LOCATION "${ISAL_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${ISAL_INCLUDE_DIR}")
else()
  list(APPEND _brondel_missing libisal-dev)
endif()

find_package(zstd CONFIG QUIET)
if(NOT TARGET zstd::libzstd_shared)
  list(APPEND _brondel_missing libzstd-dev)
endif()
find_package(LibLZMA QUIET)
if(NOT LibLZMA_FOUND)
  list(APPEND _brondel_missing liblzma-dev)
endif()

if(_brondel_missing)
  list(JOIN _brondel_missing " " _brondel_missing)
  message(FATAL_ERROR "the decompression libraries are missing: install the Debian packages ${_brondel_missing} "
                      "(bash scripts/install-packages.sh build does)")
endif()

set(BRONDEL_DECOMPRESSION_LIBRARIES brondel_isal zstd::libzstd_shared LibLZMA::LibLZMA)
