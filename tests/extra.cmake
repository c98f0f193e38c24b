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

# The host's own file handling, compiled from the host's sources.
if(WIN32)
  set(ZQINSTAL_HOST_FILES ${PROJECT_SOURCE_DIR}/tools/zqinstal/host_files_win32.cpp)
else()
  set(ZQINSTAL_HOST_FILES ${PROJECT_SOURCE_DIR}/tools/zqinstal/host_files_posix.cpp)
endif()
foreach(host_test host_files_test host_race_test)
  if(TARGET ${host_test})
    target_sources(${host_test} PRIVATE ${ZQINSTAL_HOST_FILES}
                                        ${PROJECT_SOURCE_DIR}/tools/zqinstal/package_entries.cpp)
    target_include_directories(${host_test} PRIVATE ${PROJECT_SOURCE_DIR}/tools/zqinstal)
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/install.cmake)
