# Makes the Windows zip of the build, checks that it holds what a Windows host needs, and has the
# DLL host test load the zip's own DLL under Wine: the test loads the zqinstal.dll beside it.
# -D: BUILD_DIR SOURCE_DIR WORK_DIR VERSION DLL_HOST_TEST EMULATOR (a ;-list)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
run(cpack ${CMAKE_CPACK_COMMAND} -G ZIP --config "${BUILD_DIR}/CPackConfig.cmake"
    -B "${WORK_DIR}/packages")
set(zip "${WORK_DIR}/packages/zqinstal-${VERSION}-win32.zip")
expect_exists("${zip}")
file(MAKE_DIRECTORY "${WORK_DIR}/unzipped")
run(unzip ${CMAKE_COMMAND} -E tar xf "${zip}" WORKING_DIRECTORY "${WORK_DIR}/unzipped")
set(top "${WORK_DIR}/unzipped/zqinstal-${VERSION}-win32")
expect_exists("${top}/bin/zqinstal.dll" "${top}/bin/zqinstal.exe" "${top}/lib/zqinstal.dll.a"
              "${top}/lib/zqinstal.def" "${top}/include/zqinstal.h" "${top}/README.md"
              "${top}/lib/cmake/zqinstal/zqinstalConfigVersion.cmake")

# The import library names the DLL and the decorated stdcall names that callers link against.
file(STRINGS "${top}/lib/zqinstal.dll.a" implib_names REGEX "zqinstal\\.dll|LZQInitInstallZQ@4")
expect_match("the import library" "${implib_names}" "zqinstal\\.dll")
expect_match("the import library" "${implib_names}" "LZQInitInstallZQ@4")

# The zip's DLL is the build's.
file(SHA256 "${top}/bin/zqinstal.dll" zipped_dll)
file(SHA256 "${BUILD_DIR}/zqinstal.dll" built_dll)
if(NOT zipped_dll STREQUAL built_dll)
  message(FATAL_ERROR "the zip's zqinstal.dll is not the one the build made")
endif()

# The zip's host and DLL run together.
run(version ${EMULATOR} "${top}/bin/zqinstal.exe" --version)
expect_match("zqinstal.exe --version" "${version_OUT}" "(^|[^0-9.])${VERSION}([^0-9.]|$)")

get_filename_component(test_name "${DLL_HOST_TEST}" NAME)
file(COPY "${DLL_HOST_TEST}" DESTINATION "${top}/bin")
run(dll_host ${EMULATOR} "${top}/bin/${test_name}" WORKING_DIRECTORY "${top}/bin")
expect_match("the DLL host test" "${dll_host_OUT}" "\\[  PASSED  \\] [1-9][0-9]* tests?")
if(dll_host_OUT MATCHES "SKIPPED")
  message(FATAL_ERROR "the DLL host test skipped:\n${dll_host_OUT}")
endif()
file(REMOVE "${top}/bin/${test_name}")
message(STATUS "the DLL host test passed on the zip's zqinstal.dll")
