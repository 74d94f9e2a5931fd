# The build's copy of the shipped program folder: a second build keeps what
# the user changed or added and puts back only what is missing, while the
# default skin follows the shipped one.
#   cmake -DCOPY_SCRIPT=<tools/copy_site.cmake> -DWORK_DIR=<scratch> -P ...
set(site "${WORK_DIR}/site")
set(prog "${WORK_DIR}/program")
file(REMOVE_RECURSE "${WORK_DIR}")

function(put path text)
  file(WRITE "${path}" "${text}")
endfunction()

function(copy_site)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DSITE_DIR=${site}"
                          "-DPROGRAM_DIR=${prog}" -P "${COPY_SCRIPT}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the copy step failed: ${rc}")
  endif()
endfunction()

function(expect path text)
  if(NOT EXISTS "${prog}/${path}")
    message(FATAL_ERROR "${path}: missing")
  endif()
  file(READ "${prog}/${path}" got)
  if(NOT got STREQUAL text)
    message(FATAL_ERROR "${path}: expected \"${text}\", got \"${got}\"")
  endif()
endfunction()

put("${site}/vnr.conf" "server_port 8000\n")
put("${site}/htdocs/index.html" "shipped index")
put("${site}/htdocs/notes/index.htm" "shipped notes")
put("${site}/database/_varnelDBcat" "shipped catalog")
put("${site}/skin/default/menu.jss" "shipped menu")

# A fresh program folder receives everything.
copy_site()
expect(vnr.conf "server_port 8000\n")
expect(htdocs/index.html "shipped index")
expect(htdocs/notes/index.htm "shipped notes")
expect(database/_varnelDBcat "shipped catalog")
expect(skin/default/menu.jss "shipped menu")

# The user edits, adds and removes; a shipped file changes meanwhile.
put("${prog}/vnr.conf" "server_port 8080\n")
put("${prog}/htdocs/index.html" "my index")
put("${prog}/htdocs/mine.txt" "my file")
put("${prog}/database/_varnelDBcat" "my catalog")
put("${prog}/skin/default/menu.jss" "edited menu")
file(REMOVE "${prog}/htdocs/notes/index.htm")
put("${site}/htdocs/index.html" "newer shipped index")
put("${site}/skin/default/skin.css" "new skin file")
# The user's edits are older than the shipped files, as after an update of
# the sources, so a copy by time would overwrite them.
execute_process(COMMAND touch -d 2000-01-01 "${prog}/vnr.conf"
                        "${prog}/htdocs/index.html" "${prog}/database/_varnelDBcat"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "touch failed: ${rc}")
endif()

copy_site()
expect(vnr.conf "server_port 8080\n")
expect(htdocs/index.html "my index")
expect(htdocs/mine.txt "my file")
expect(database/_varnelDBcat "my catalog")
expect(htdocs/notes/index.htm "shipped notes")
expect(skin/default/menu.jss "shipped menu")
expect(skin/default/skin.css "new skin file")

file(REMOVE_RECURSE "${WORK_DIR}")
