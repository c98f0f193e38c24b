# Writes the host's manual page (gzip -9n, as Debian ships pages) and bash completion, as the host
# itself makes them. -D: HOST MAN_PAGE BASH_COMPLETION
get_filename_component(dir "${MAN_PAGE}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
execute_process(COMMAND "${HOST}" --man-page OUTPUT_FILE "${MAN_PAGE}.roff" RESULT_VARIABLE man)
execute_process(COMMAND gzip -9nc "${MAN_PAGE}.roff" OUTPUT_FILE "${MAN_PAGE}" RESULT_VARIABLE gz)
execute_process(COMMAND "${HOST}" --completion bash OUTPUT_FILE "${BASH_COMPLETION}"
                RESULT_VARIABLE bash)
if(NOT man EQUAL 0 OR NOT gz EQUAL 0 OR NOT bash EQUAL 0)
  file(REMOVE "${MAN_PAGE}" "${BASH_COMPLETION}")
  message(FATAL_ERROR "zqinstal could not write its pages (${man}, ${gz}, ${bash})")
endif()
