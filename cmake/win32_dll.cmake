# zqinstal.dll: the ten functions exported under their plain names with stdcall, the link
# structure's assignment, and no DLL needed beyond those of Windows itself.
set_target_properties(zqinstal PROPERTIES PREFIX "" IMPORT_PREFIX "")
target_sources(zqinstal PRIVATE ${PROJECT_SOURCE_DIR}/src/zqinstal.def)
target_link_options(zqinstal PRIVATE -Wl,--kill-at -static -static-libgcc -static-libstdc++)
# The linker's import library would name the undecorated exports, while callers of the public
# header reference the decorated stdcall names: make it from the .def file, which maps one to the
# other.
get_filename_component(zqinstal_compiler_dir ${CMAKE_C_COMPILER} DIRECTORY)
find_program(ZQINSTAL_DLLTOOL NAMES ${CMAKE_DLLTOOL} ${ZQINSTAL_MINGW_PREFIX}-dlltool dlltool
             HINTS ${zqinstal_compiler_dir} REQUIRED)
add_custom_command(TARGET zqinstal POST_BUILD
  COMMAND ${ZQINSTAL_DLLTOOL} --input-def ${PROJECT_SOURCE_DIR}/src/zqinstal.def
          --dllname zqinstal.dll --output-lib $<TARGET_LINKER_FILE:zqinstal> --kill-at
  VERBATIM)

# The host test loads the DLL that this build makes.
function(zqinstal_dll_host_test_needs_dll)
  if(TARGET dll_host_test)
    add_dependencies(dll_host_test zqinstal)
  endif()
endfunction()
cmake_language(DEFER CALL zqinstal_dll_host_test_needs_dll)

# The tests' Wine prefix is made now rather than inside the first test discovery's time limit.
if(ZQINSTAL_BUILD_TESTS AND CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 zqinstal_emulator)
  get_filename_component(zqinstal_emulator_name ${zqinstal_emulator} NAME)
  if(zqinstal_emulator_name STREQUAL "wine-run.sh")
    message(STATUS "Preparing the Wine prefix for the tests")
    execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} RESULT_VARIABLE zqinstal_wine_result)
    if(NOT zqinstal_wine_result EQUAL 0)
      message(WARNING "The Wine prefix could not be made (${zqinstal_wine_result}); the tests will try again")
    endif()
  endif()
endif()
