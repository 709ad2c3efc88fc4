# Installs the build into a staging folder with DESTDIR and a prefix, and
# checks that exactly the program, its compressed manual page, the changelog
# and the copyright notice land where expected.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE} ${CMAKE_COMMAND} --install ${BUILD} --prefix /opt/brondel
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed with status ${rc}")
endif()
file(GLOB_RECURSE installed RELATIVE ${STAGE} ${STAGE}/*)
list(SORT installed)
set(expected opt/brondel/bin/brondel opt/brondel/share/doc/brondel/changelog.gz
             opt/brondel/share/doc/brondel/copyright opt/brondel/share/man/man1/brondel.1.gz)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed: ${installed}\nexpected: ${expected}")
endif()
