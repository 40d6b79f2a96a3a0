# Builds the Debian package of the build with CPack into a scratch folder, unpacks it with
# dpkg-deb, and checks what it holds: the files of an install under /usr (InstalledTree.cmake)
# with the package's own copyright and changelog, its control fields, and what lintian says of
# it. Leaves the unpacked tree in SCRATCH/root for the test that starts the packaged program.
# Run with -DBUILD_DIR= -DSCRATCH= -DAPP_ID= -DSOURCE_DIR=.

include("${CMAKE_CURRENT_LIST_DIR}/InstalledTree.cmake")

file(REMOVE_RECURSE "${SCRATCH}")
execute_process(COMMAND cpack --config "${BUILD_DIR}/CPackConfig.cmake" -G DEB -B "${SCRATCH}/output"
                WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(failed)
  message(FATAL_ERROR "cpack failed:\n${said}")
endif()
file(GLOB packages "${SCRATCH}/output/*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} packages, not one: ${packages}\n${said}")
endif()

execute_process(COMMAND dpkg-deb -x "${packages}" "${SCRATCH}/root" RESULT_VARIABLE failed ERROR_VARIABLE said)
if(failed)
  message(FATAL_ERROR "dpkg-deb -x failed: ${said}")
endif()
file(GLOB top RELATIVE "${SCRATCH}/root" "${SCRATCH}/root/*")
if(NOT top STREQUAL "usr")
  project1_fault("the package puts files outside /usr: ${top}")
endif()
project1_check_installed_tree("${SCRATCH}/root/usr" /usr "${APP_ID}" "${SOURCE_DIR}"
                              share/doc/project1/copyright share/doc/project1/changelog.gz)

# The control fields: run-time dependencies computed from the program, among them Qt's widgets
# and the format libraries, which it links, and the Wayland platform recommended.
foreach(field Package Version Depends Recommends Section)
  execute_process(COMMAND dpkg-deb -f "${packages}" ${field} OUTPUT_VARIABLE ${field}
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()
message(STATUS "Depends: ${Depends}")
if(NOT Package STREQUAL "project1")
  project1_fault("the package is named \"${Package}\"")
endif()
foreach(library libc6 libstdc\\+\\+6 libqt6core6 libqt6gui6 libqt6widgets6 libjpeg62-turbo libpng16-16 libtiff6 libwebp7
        libgif7 libheif1 libjxl0.7)
  if(NOT Depends MATCHES "(^|, )${library} \\(>= [^)]+\\)")
    project1_fault("Depends lacks a versioned ${library}: ${Depends}")
  endif()
endforeach()
foreach(recommended qt6-wayland)
  if(NOT Recommends MATCHES "(^|, )${recommended}($|,| )")
    project1_fault("Recommends lacks ${recommended}: \"${Recommends}\"")
  endif()
endforeach()
if(NOT Section STREQUAL "graphics")
  project1_fault("the section is \"${Section}\"")
endif()

# The documents of the package are those of cmake/debian/, and the changelog's latest entry is
# the version packaged: lintian reads the changelog's format but not which version it names.
project1_check_copy("${SCRATCH}/root/usr" share/doc/project1/copyright "${SOURCE_DIR}" cmake/debian/copyright)
project1_check_copy("${SCRATCH}/root/usr" share/doc/project1/changelog.gz "${SOURCE_DIR}" cmake/debian/changelog)
execute_process(COMMAND dpkg-parsechangelog -l "${SOURCE_DIR}/cmake/debian/changelog" -S Version
                OUTPUT_VARIABLE latest ERROR_VARIABLE said OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT latest STREQUAL Version)
  project1_fault("the changelog's latest entry is version \"${latest}\" ${said}, the package's \"${Version}\"")
endif()

# Lintian, Debian's own checks of a package: neither an error nor a warning.
execute_process(COMMAND lintian --no-cfg --fail-on error,warning "${packages}"
                RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE complained)
message(STATUS "lintian:\n${said}")
if(failed)
  project1_fault("lintian finds fault with the package (status ${failed}):\n${said}${complained}")
endif()
