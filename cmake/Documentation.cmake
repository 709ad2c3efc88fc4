# The manual page and the package's documentation, with the project version
# filled in, compressed as Debian expects them: man1/brondel.1.gz, and
# changelog.gz and copyright under share/doc/brondel.
find_program(GZIP gzip REQUIRED)

# The page in the tree reads right as it stands (man -l docs/brondel.1), so
# it names the version itself; it must be this project's.
file(STRINGS docs/brondel.1 title REGEX "^\\.TH " LIMIT_COUNT 1)
if(NOT title MATCHES "\"brondel ${PROJECT_VERSION}\"")
  message(FATAL_ERROR "docs/brondel.1 names another version than ${PROJECT_VERSION}: ${title}")
endif()
configure_file(docs/brondel.1 ${CMAKE_CURRENT_BINARY_DIR}/brondel.1 COPYONLY)
configure_file(docs/changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)

if(WIN32)
  # For Windows: the manual as plain text, and the documents beside the
  # program with names that open in any editor.
  find_program(GROFF groff REQUIRED)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/brondel.txt
                     COMMAND ${GROFF} -man -Tutf8 -P-cbou ${CMAKE_CURRENT_BINARY_DIR}/brondel.1 > brondel.txt
                     DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/brondel.1
                     WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                     COMMENT "Formatting the manual as text")
  add_custom_target(brondel_docs ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/brondel.txt)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/brondel.txt README.md DESTINATION .)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog DESTINATION . RENAME changelog.txt)
  install(FILES docs/copyright DESTINATION . RENAME copyright.txt)
  return()
endif()

foreach(doc brondel.1 changelog)
  # -n keeps names and times out of the archive, so the bytes are reproducible.
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${doc}.gz
                     COMMAND ${GZIP} -9nf -k ${doc}
                     DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${doc}
                     WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                     COMMENT "Compressing ${doc}")
endforeach()
add_custom_target(brondel_docs ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/brondel.1.gz
                                           ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/brondel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz docs/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
