# Runs in CPack after the install into the package's staging tree: adds the
# Debian copyright file and changelog, and compresses what Debian wants
# compressed (gzip -n: no time stamp, so the package builds the same each time).
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(COPY "${CPACK_SEBOM_DEBIAN_DIR}/copyright" DESTINATION "${doc}")
# The changelog's newest entry is this package's version, which names the
# release it was built for.
file(READ "${CPACK_SEBOM_DEBIAN_DIR}/changelog" changelog)
string(REGEX REPLACE "^([^ ]+) \\(${CPACK_PACKAGE_VERSION}\\)" "\\1 (${CPACK_DEBIAN_PACKAGE_VERSION})" changelog "${changelog}")
file(WRITE "${doc}/changelog" "${changelog}")
file(GLOB manual_pages "${root}/share/man/man*/*.[1-9]")
foreach(file IN LISTS manual_pages ITEMS "${doc}/changelog")
  execute_process(COMMAND gzip -9 -n -f "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not compress ${file}")
  endif()
endforeach()
