# Helpers of the installation tests, run with cmake -P.

# run(NAME COMMAND...): runs the command, fails the test with its output when it fails; the
# output is left in NAME_OUT.
function(run name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name} failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  set(${name}_OUT "${out}" PARENT_SCOPE)
endfunction()

function(expect_exists)
  foreach(path ${ARGN})
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "missing: ${path}")
    endif()
  endforeach()
endfunction()

function(expect_match what text regex)
  if(NOT "${text}" MATCHES "${regex}")
    message(FATAL_ERROR "${what}: expected to match \"${regex}\", got:\n${text}")
  endif()
endfunction()

# fresh_library(DIR): DIR/sys/RQ4SYS.INI names the empty library DIR/lib; DIR/packages holds
# copies of the sample packages, which an installation consumes.
function(fresh_library dir)
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}/sys" "${dir}/lib" "${dir}/run")
  file(WRITE "${dir}/sys/RQ4SYS.INI" "[LIBRARIES]\nZQLibPath=${dir}/lib\n")
  file(COPY "${SOURCE_DIR}/examples/packages" DESTINATION "${dir}")
endfunction()

# run_consumer(NAME PROGRAM DIR): the consumer on a fresh library in DIR.
function(run_consumer name program dir)
  fresh_library("${dir}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env RQ4_SYSTEM_DIR=${dir}/sys
            "${program}" "${dir}/packages/motor_control" "${dir}/packages/pid_regulation"
    WORKING_DIRECTORY "${dir}/run" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0 OR NOT out MATCHES "consumer: every answer as expected")
    message(FATAL_ERROR "${name}: the consumer failed (${result}):\n${out}\n${err}")
  endif()
  # The installations moved the package's files into the library and the close wrote the manifest.
  expect_exists("${dir}/lib/CONFAD/1399233.95L" "${dir}/lib/FAMILLZQ.CAT")
  if(EXISTS "${dir}/packages/motor_control/MOTCTL.LIB")
    message(FATAL_ERROR "${name}: the installation left the package's files in place")
  endif()
  message(STATUS "${name}: the consumer went through the ten functions")
endfunction()
