# mardevin_windows_resources(<target> <description>): on Windows, gives the executable
# <target> the application icon, a version resource (product name, description, file and
# product version, original file name) and the manifest. Elsewhere it does nothing.
function(mardevin_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(MARDEVIN_RC_TARGET ${target})
  set(MARDEVIN_RC_FILE_NAME ${target}.exe)
  set(MARDEVIN_RC_DESCRIPTION "${description}")
  set(MARDEVIN_RC_ICON ${PROJECT_SOURCE_DIR}/app/icons/mardevin.ico)
  set(MARDEVIN_RC_MANIFEST ${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest)
  set(rc_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in ${rc_file} @ONLY)
  target_sources(${target} PRIVATE ${rc_file})
  # windres reads the icon and the manifest when it compiles the resource script.
  set_source_files_properties(${rc_file} PROPERTIES OBJECT_DEPENDS
                              "${MARDEVIN_RC_ICON};${MARDEVIN_RC_MANIFEST}")
endfunction()
