# `cmake --install` of the build into a scratch prefix, then the checks of InstalledTree.cmake.
# Run with -DBUILD_DIR= -DSCRATCH= -DAPP_ID= -DSOURCE_DIR=.

include("${CMAKE_CURRENT_LIST_DIR}/InstalledTree.cmake")

file(REMOVE_RECURSE "${SCRATCH}")
set(prefix "${SCRATCH}/prefix")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(failed)
  message(FATAL_ERROR "cmake --install failed:\n${said}")
endif()
project1_check_installed_tree("${prefix}" "${prefix}" "${APP_ID}" "${SOURCE_DIR}")
