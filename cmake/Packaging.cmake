# A Debian package of the installed program: `cpack -G DEB` in the build folder. Its run-time
# dependencies are computed from the program by dpkg-shlibdeps (dpkg-dev, file), beside the format
# libraries it loads as it needs them; Qt's Wayland platform, without which a Wayland
# desktop runs the program through XWayland, is recommended. Beside what `cmake --install` lays
# out it carries the two files every Debian package has in usr/share/doc/project1: the
# machine-readable copyright and the changelog (cmake/debian/).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME project1)
set(CPACK_PACKAGE_VENDOR "Project1 developers")
set(CPACK_PACKAGE_CONTACT "Project1 developers <project1@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show a picture and lay a mosaic over part of it")
# Debian wants the lines of the long description no longer than 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "Mosaic shows a picture stretched over a 320 x 240 panel; YES hides a part of
it behind a mosaic of square blocks, each the mean colour of its own pixels,
and NO takes it away. It comes with a sample photograph, which it shows when
started from the desktop's menu.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The format libraries the program loads at the first picture of each format, which
# dpkg-shlibdeps cannot see: each at the first version of its soname with every call it makes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libtiff6 (>= 4.5.0), libwebp7 (>= 1.2.4), libwebpdemux2 (>= 1.2.4), \
libgif7 (>= 5.2.1), libheif1 (>= 1.15.1), libjxl0.7 (>= 0.7.0)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")

# The documents of the package alone go into the staged tree after the install and before it is
# packed: cmake/debian/PackageDocuments.cmake reads these two.
set(CPACK_PROJECT1_DEBIAN_FOLDER "${CMAKE_CURRENT_LIST_DIR}/debian")
set(CPACK_PROJECT1_DOC_FOLDER "share/doc/${CPACK_PACKAGE_NAME}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian/PackageDocuments.cmake")

include(CPack)
