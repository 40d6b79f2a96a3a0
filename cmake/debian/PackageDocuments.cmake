# Run by CPack once the package's files are staged: puts its copyright and its changelog, the
# latter compressed as Debian wants it (gzip -9n: the most compression, no name or time stamp, so
# the same changelog makes the same bytes), into the staged usr/share/doc/project1. The
# CPACK_PROJECT1_ variables come from cmake/Packaging.cmake.

set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_PROJECT1_DOC_FOLDER}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_PROJECT1_DEBIAN_FOLDER}/copyright" "${doc}/copyright")
execute_process(COMMAND gzip -9n --to-stdout "${CPACK_PROJECT1_DEBIAN_FOLDER}/changelog"
                OUTPUT_FILE "${doc}/changelog.gz" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip of the changelog failed: ${failed}")
endif()
