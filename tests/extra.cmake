# The command-line host and the README's host example, each run as a process by its test.
if(TARGET zqinstal_cli AND TARGET cli_test)
  target_compile_definitions(cli_test PRIVATE
    ZQINSTAL_CLI_PATH="$<TARGET_FILE:zqinstal_cli>"
    ZQINSTAL_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
  add_dependencies(cli_test zqinstal_cli)
endif()

if(TARGET readme_example_test)
  add_executable(readme_host_example ${PROJECT_SOURCE_DIR}/examples/host_example.c)
  if(TARGET zqinstal_public)
    target_link_libraries(readme_host_example PRIVATE zqinstal_public)
  else()
    target_link_libraries(readme_host_example PRIVATE zqinstal)
  endif()
  # Beside the shared library, which a Windows program needs in its own directory.
  set_target_properties(readme_host_example PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_compile_options(readme_host_example PRIVATE ${ZQINSTAL_WARNINGS})
  target_compile_definitions(readme_example_test PRIVATE
    ZQINSTAL_HOST_EXAMPLE_PATH="$<TARGET_FILE:readme_host_example>"
    ZQINSTAL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(readme_example_test readme_host_example)
endif()

if(TARGET zqinstal_cli AND TARGET cli_dry_run_test)
  target_compile_definitions(cli_dry_run_test PRIVATE ZQINSTAL_CLI_PATH="$<TARGET_FILE:zqinstal_cli>")
  add_dependencies(cli_dry_run_test zqinstal_cli)
endif()

if(TARGET zqinstal_cli AND TARGET cli_upgrade_test)
  target_compile_definitions(cli_upgrade_test PRIVATE ZQINSTAL_CLI_PATH="$<TARGET_FILE:zqinstal_cli>")
  add_dependencies(cli_upgrade_test zqinstal_cli)
endif()
# The host's own file handling, compiled from the host's sources.
foreach(host_test host_files_test host_race_test)
  if(TARGET ${host_test} AND TARGET zqinstal_host_platform)
    target_link_libraries(${host_test} PRIVATE zqinstal_host_platform)
    target_sources(${host_test} PRIVATE ${PROJECT_SOURCE_DIR}/tools/zqinstal/package_entries.cpp
                                        ${PROJECT_SOURCE_DIR}/tools/zqinstal/package_description.cpp
                                        ${PROJECT_SOURCE_DIR}/tools/zqinstal/staged_package.cpp
                                        ${PROJECT_SOURCE_DIR}/tools/zqinstal/printable_text.cpp)
    target_include_directories(${host_test} PRIVATE ${PROJECT_SOURCE_DIR}/tools/zqinstal)
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/install.cmake)

# Every command's --json answer against the schema in docs/, in every state of a library.
if(TARGET zqinstal_cli AND NOT CMAKE_CROSSCOMPILING)
  find_program(ZQINSTAL_PYTHON3 python3 REQUIRED)
  add_test(NAME cli.json_schema
           COMMAND ${ZQINSTAL_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/cli_json_schema_test.py
                   $<TARGET_FILE:zqinstal_cli> ${PROJECT_SOURCE_DIR}
                   ${CMAKE_BINARY_DIR}/json-schema-test)
  set_tests_properties(cli.json_schema PROPERTIES TIMEOUT 300)
endif()

# The host's words for failures, built from the host's own sources.
if(TARGET host_messages_test)
  set(zqinstal_host_dir ${PROJECT_SOURCE_DIR}/tools/zqinstal)
  target_sources(host_messages_test PRIVATE ${zqinstal_host_dir}/return_code_text.cpp
                 ${zqinstal_host_dir}/failure.cpp ${zqinstal_host_dir}/error_log.cpp
                 ${zqinstal_host_dir}/json_value.cpp ${zqinstal_host_dir}/package_entries.cpp
                 ${zqinstal_host_dir}/printable_text.cpp)
  target_link_libraries(host_messages_test PRIVATE zqinstal_host_platform)
  target_include_directories(host_messages_test PRIVATE ${zqinstal_host_dir})
endif()

# The README's examples of the host, run again in order and compared with what it shows.
if(TARGET zqinstal_cli AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME cli.readme_transcript
           COMMAND ${ZQINSTAL_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/readme_transcript_test.py
                   $<TARGET_FILE:zqinstal_cli> ${PROJECT_SOURCE_DIR}
                   ${CMAKE_BINARY_DIR}/readme-transcript-test)
  set_tests_properties(cli.readme_transcript PROPERTIES TIMEOUT 300)
endif()

# Every failure the host can meet: its exit status, its sentence and next step, its numbers.
if(TARGET zqinstal_cli AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME cli.failures
           COMMAND ${ZQINSTAL_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/cli_failures_test.py
                   $<TARGET_FILE:zqinstal_cli> ${PROJECT_SOURCE_DIR}
                   ${CMAKE_BINARY_DIR}/failures-test)
  set_tests_properties(cli.failures PROPERTIES TIMEOUT 600)
endif()
