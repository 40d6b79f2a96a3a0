# Checks of an installed tree, for the test of `cmake --install` and for the test of the Debian
# package. project1_check_installed_tree(ROOT PREFIX APP_ID SOURCE_DIR [FILE...]): ROOT is where
# the installed files lie now, PREFIX the prefix they were installed for (what the desktop entry
# must name), SOURCE_DIR the source tree the sample picture and the manual page come from, and
# the FILEs, relative to the prefix, those that this kind of install lays out beside the common
# ones. Compressed files are unpacked for comparison into SCRATCH, which the calling script
# sets. Every fault found is reported; the script fails at the end if there was any.

function(project1_fault)
  string(JOIN "" text ${ARGN})
  message(SEND_ERROR "${text}")
endfunction()

# The files an install lays out, relative to the prefix: nothing more and nothing less.
function(project1_expected_files app_id out)
  set(files
      bin/Project1
      share/applications/${app_id}.desktop
      share/man/man1/Project1.1.gz
      share/metainfo/${app_id}.metainfo.xml
      share/project1/dogs018.jpg
      share/project1/dogs018.jpg.license
      share/icons/hicolor/scalable/apps/${app_id}.svg)
  foreach(size 16 24 32 48 64 128 256)
    list(APPEND files share/icons/hicolor/${size}x${size}/apps/${app_id}.png)
  endforeach()
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# The value of Key in the [Desktop Entry] group of a desktop file, or "(not set)".
function(project1_desktop_value file key out)
  file(STRINGS "${file}" lines REGEX "^${key}=")
  if(lines)
    list(GET lines 0 line)
    string(LENGTH "${key}=" skip)
    string(SUBSTRING "${line}" ${skip} -1 value)
  else()
    set(value "(not set)")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# A fault unless ROOT/INSTALLED holds what SOURCE_DIR/SOURCE does, once unpacked into SCRATCH when
# its name ends in .gz. A file that is not there at all is left to the check of the file list.
function(project1_check_copy root installed source_dir source)
  set(file "${root}/${installed}")
  if(NOT EXISTS "${file}")
    return()
  endif()
  if(installed MATCHES "\\.gz$")
    cmake_path(GET installed STEM LAST_ONLY name)
    execute_process(COMMAND gzip -dc "${file}" OUTPUT_FILE "${SCRATCH}/${name}" RESULT_VARIABLE failed
                    ERROR_VARIABLE said)
    if(failed)
      project1_fault("gzip -dc ${installed}: ${said}")
      return()
    endif()
    set(file "${SCRATCH}/${name}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${source_dir}/${source}" "${file}" RESULT_VARIABLE differs)
  if(differs)
    project1_fault("${installed} is not ${source}")
  endif()
endfunction()

# Width and height from a PNG's header.
function(project1_png_size file out)
  file(READ "${file}" header OFFSET 16 LIMIT 8 HEX)
  string(SUBSTRING "${header}" 0 8 width)
  string(SUBSTRING "${header}" 8 8 height)
  math(EXPR width "0x${width}")
  math(EXPR height "0x${height}")
  set(${out} "${width}x${height}" PARENT_SCOPE)
endfunction()

function(project1_check_installed_tree root prefix app_id source_dir)
  project1_expected_files(${app_id} expected)
  list(APPEND expected ${ARGN})
  list(SORT expected)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  list(SORT found)
  if(NOT found STREQUAL expected)
    set(missing ${expected})
    list(REMOVE_ITEM missing ${found})
    set(extra ${found})
    list(REMOVE_ITEM extra ${expected})
    project1_fault("the installed files under ${root} are not those expected; missing: [${missing}], "
                   "not expected: [${extra}]")
  endif()

  execute_process(COMMAND test -x "${root}/bin/Project1" RESULT_VARIABLE not_executable)
  if(not_executable)
    project1_fault("bin/Project1 is not executable")
  endif()

  foreach(name dogs018.jpg dogs018.jpg.license)
    project1_check_copy("${root}" share/project1/${name} "${source_dir}" res/${name})
  endforeach()
  project1_check_copy("${root}" share/man/man1/Project1.1.gz "${source_dir}" docs/Project1.1)

  foreach(size 16 24 32 48 64 128 256)
    set(icon "${root}/share/icons/hicolor/${size}x${size}/apps/${app_id}.png")
    if(EXISTS "${icon}")
      project1_png_size("${icon}" got)
      if(NOT got STREQUAL "${size}x${size}")
        project1_fault("the ${size}x${size} icon is ${got}")
      endif()
    endif()
  endforeach()

  # Started from a menu, the program runs from its data folder, where the sample picture is.
  set(entry "${root}/share/applications/${app_id}.desktop")
  if(EXISTS "${entry}")
    foreach(check "Exec;${prefix}/bin/Project1" "TryExec;${prefix}/bin/Project1"
                  "Path;${prefix}/share/project1" "Icon;${app_id}" "Type;Application")
      list(GET check 0 key)
      list(GET check 1 want)
      project1_desktop_value("${entry}" ${key} got)
      if(NOT got STREQUAL want)
        project1_fault("the desktop entry's ${key} is \"${got}\", not \"${want}\"")
      endif()
    endforeach()
    execute_process(COMMAND desktop-file-validate "${entry}" RESULT_VARIABLE failed OUTPUT_VARIABLE said
                    ERROR_VARIABLE said)
    if(failed OR NOT said STREQUAL "")
      project1_fault("desktop-file-validate: ${said}")
    endif()
  endif()

  # The description on its own, then with the tree around it: its desktop entry and icon.
  execute_process(COMMAND appstreamcli validate --no-net "${root}/share/metainfo/${app_id}.metainfo.xml"
                  RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(failed)
    project1_fault("appstreamcli validate: ${said}")
  endif()
  cmake_path(GET root PARENT_PATH tree)
  if(NOT root MATCHES "/usr$")
    set(tree "${root}")
  endif()
  execute_process(COMMAND appstreamcli validate-tree --no-net "${tree}"
                  RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(failed)
    project1_fault("appstreamcli validate-tree: ${said}")
  endif()
endfunction()
