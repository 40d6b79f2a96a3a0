# Writes the desktop entry for the prefix of the install that runs this (`cmake --install`, or
# CPack staging a package) and installs it, so that its Exec and Path name the program and the
# data folder where they land. res/CMakeLists.txt sets the PROJECT1_ variables below; the folders
# may be relative to the prefix or absolute.

cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE prefix)
cmake_path(ABSOLUTE_PATH PROJECT1_BINDIR BASE_DIRECTORY "${prefix}" NORMALIZE OUTPUT_VARIABLE bindir)
cmake_path(APPEND bindir Project1 OUTPUT_VARIABLE PROJECT1_INSTALLED_PROGRAM)
cmake_path(ABSOLUTE_PATH PROJECT1_DATA_FOLDER BASE_DIRECTORY "${prefix}" NORMALIZE
           OUTPUT_VARIABLE PROJECT1_INSTALLED_DATA_FOLDER)
cmake_path(ABSOLUTE_PATH PROJECT1_DATADIR BASE_DIRECTORY "${prefix}" NORMALIZE OUTPUT_VARIABLE datadir)

# A work file of each destination's own: installs into two places at once (the tests make them)
# never hand each other their entries.
cmake_path(GET PROJECT1_ENTRY_TEMPLATE STEM LAST_ONLY name)
string(MD5 destination "$ENV{DESTDIR}${prefix}")
set(entry "${PROJECT1_ENTRY_WORK_FOLDER}/${destination}/${name}")
configure_file("${PROJECT1_ENTRY_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE FILES "${entry}")
