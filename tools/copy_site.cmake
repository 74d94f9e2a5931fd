# Brings the shipped program folder (site/) into the program folder beside
# the binary without undoing what the user changed there. The default skin
# belongs to the build and is refreshed every time; every other file (the
# settings vnr.conf, htdocs/, database/) belongs to the user once it exists,
# so a shipped file is copied only where the program folder has none.
#   cmake -DSITE_DIR=<site> -DPROGRAM_DIR=<program folder> -P copy_site.cmake
if(NOT SITE_DIR OR NOT PROGRAM_DIR)
  message(FATAL_ERROR "copy_site.cmake needs SITE_DIR and PROGRAM_DIR")
endif()

file(GLOB_RECURSE shipped RELATIVE "${SITE_DIR}" "${SITE_DIR}/*")
foreach(rel IN LISTS shipped)
  set(target "${PROGRAM_DIR}/${rel}")
  get_filename_component(folder "${target}" DIRECTORY)
  if(rel MATCHES "^skin/default/")
    # Rewritten only when its bytes differ from the shipped ones.
    configure_file("${SITE_DIR}/${rel}" "${target}" COPYONLY)
  elseif(NOT EXISTS "${target}" AND NOT IS_SYMLINK "${target}")
    file(COPY "${SITE_DIR}/${rel}" DESTINATION "${folder}")
  endif()
endforeach()
