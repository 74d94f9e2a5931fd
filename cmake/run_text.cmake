# The functions a script run executes go first in .text, in the order of
# cmake/run_text.ld (made by tools/run_text.sh): the kernel maps 64 KiB of
# the binary around each first touch, and the run's code spread over the
# whole text cost 400-500 KiB of every process. The linker's own default
# script for these options is taken, and the list is included at the top of
# its .text; a linker that prints no such script links as before. Sets
# VARNEL_RUN_TEXT_SCRIPT (for LINK_DEPENDS) when the list is in use.
# Expects the link options to be added before it is included.
set(run_text_list ${CMAKE_CURRENT_LIST_DIR}/run_text.ld)
set(run_text_probe ${CMAKE_BINARY_DIR}/run_text_probe.cc)
file(WRITE ${run_text_probe} "int main() { return 0; }\n")
get_directory_property(run_text_options LINK_OPTIONS)
separate_arguments(run_text_flags UNIX_COMMAND "${CMAKE_EXE_LINKER_FLAGS}")
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} ${run_text_flags} ${run_text_options}
          -Wl,--verbose ${run_text_probe} -o ${CMAKE_BINARY_DIR}/run_text_probe
  OUTPUT_VARIABLE run_text_verbose ERROR_QUIET RESULT_VARIABLE run_text_status)
string(REGEX MATCH "\n=+\n.*\n=+\n" run_text_default "${run_text_verbose}")
string(REGEX REPLACE "^\n=+\n(.*)\n=+\n$" "\\1" run_text_default
       "${run_text_default}")
set(run_text_open "\n  .text           :\n  {\n")
string(FIND "${run_text_default}" "${run_text_open}" run_text_at)
if(run_text_status EQUAL 0 AND run_text_at GREATER 0)
  string(REPLACE "${run_text_open}"
         "${run_text_open}    INCLUDE \"${run_text_list}\"\n"
         run_text_script "${run_text_default}")
  set(VARNEL_RUN_TEXT_SCRIPT ${CMAKE_BINARY_DIR}/run_text_full.ld)
  file(WRITE ${VARNEL_RUN_TEXT_SCRIPT} "${run_text_script}")
  add_link_options(-Wl,-T,${VARNEL_RUN_TEXT_SCRIPT})
  message(STATUS "Run text order: ${run_text_list}")
endif()
