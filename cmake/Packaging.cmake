# A Debian package of the installed program: `cpack -G DEB` in the build folder. Its run-time
# dependencies are computed from the program by dpkg-shlibdeps (dpkg-dev, file); Qt's TIFF and
# WebP readers, which the program offers but does not need to start, are recommended.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME project1)
set(CPACK_PACKAGE_VENDOR "Project1 developers")
set(CPACK_PACKAGE_CONTACT "Project1 developers <project1@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show a picture and lay a mosaic over part of it")
set(CPACK_PACKAGE_DESCRIPTION
    "Mosaic shows a picture stretched over a 320 x 240 panel; YES hides a part of it behind a
mosaic of square blocks, each the mean colour of its own pixels, and NO takes it away. It comes
with a sample photograph, which it shows when started from the desktop's menu.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-image-formats-plugins)

include(CPack)
