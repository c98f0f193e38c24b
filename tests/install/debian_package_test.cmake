# Makes the Debian package of the build, checks its metadata, extracts it into a staging root and
# runs the host from there on sample packages.
# -D: BUILD_DIR SOURCE_DIR WORK_DIR VERSION
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
run(cpack ${CMAKE_CPACK_COMMAND} -G DEB --config "${BUILD_DIR}/CPackConfig.cmake"
    -B "${WORK_DIR}/packages")
file(GLOB debs "${WORK_DIR}/packages/zqinstal_${VERSION}_*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one zqinstal_${VERSION}_*.deb, found: ${debs}\n${cpack_OUT}")
endif()

string(REGEX MATCH "^[0-9]+" major "${VERSION}")
run(field_package dpkg-deb --field "${debs}" Package)
run(field_version dpkg-deb --field "${debs}" Version)
run(field_depends dpkg-deb --field "${debs}" Depends)
expect_match("Package" "${field_package_OUT}" "^zqinstal\n$")
expect_match("Version" "${field_version_OUT}" "^${VERSION}\n$")
# What the host and the library link: the C and C++ run-times.
expect_match("Depends" "${field_depends_OUT}" "libc6 \\(>= [0-9.]+\\)")
expect_match("Depends" "${field_depends_OUT}" "libstdc\\+\\+6 \\(>= [0-9.]+\\)")
file(MAKE_DIRECTORY "${WORK_DIR}/control")
run(control_extract dpkg-deb --control "${debs}" "${WORK_DIR}/control")
file(READ "${WORK_DIR}/control/shlibs" shlibs)
expect_match("shlibs" "${shlibs}" "^libzqinstal ${major} zqinstal \\(>= ${VERSION}\\)")

set(root "${WORK_DIR}/root")
run(extract dpkg -x "${debs}" "${root}")
expect_exists("${root}/usr/share/doc/zqinstal/copyright" "${root}/usr/include/zqinstal.h"
              "${root}/usr/lib/libzqinstal.so.${VERSION}" "${root}/usr/lib/pkgconfig/zqinstal.pc"
              "${root}/usr/lib/cmake/zqinstal/zqinstalConfigVersion.cmake")
if(NOT IS_SYMLINK "${root}/usr/lib/libzqinstal.so.${major}")
  message(FATAL_ERROR "the package lacks the soname link libzqinstal.so.${major}")
endif()
file(READ "${root}/usr/lib/pkgconfig/zqinstal.pc" pc)
expect_match("zqinstal.pc" "${pc}" "(^|\n)prefix=/usr\n")
file(READ "${root}/usr/lib/cmake/zqinstal/zqinstalConfigVersion.cmake" version_file)
expect_match("zqinstalConfigVersion.cmake" "${version_file}" "PACKAGE_VERSION \"${VERSION}\"")

# The host from the staging root, with the staged library.
set(zq "${root}/usr/bin/zqinstal")
run(version "${zq}" --version)
expect_match("zqinstal --version" "${version_OUT}" "(^|[^0-9.])${VERSION}([^0-9.]|$)")
run(needed ldd "${zq}")
expect_match("the host's library" "${needed_OUT}" "libzqinstal\\.so\\.${major} => ${root}/usr/bin/\\.\\./lib/")

set(work "${WORK_DIR}/library")
fresh_library("${work}")
function(host name)
  # The host's state directory (its error log) stays in the test's own tree.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "XDG_STATE_HOME=${work}/state"
                          "${zq}" --library "${work}/lib" ${ARGN}
                  WORKING_DIRECTORY "${work}/run" RESULT_VARIABLE result
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "zqinstal ${ARGN} failed (${result}):\n${out}\n${err}")
  endif()
  set(${name}_OUT "${out}" PARENT_SCOPE)
endfunction()
host(install install "${work}/packages/motor_control" "${work}/packages/valves")
expect_match("install" "${install_OUT}" "installed 2 of 2 packages")
host(list list)
expect_match("list" "${list_OUT}" "MOTOR CONTROL")
expect_match("list" "${list_OUT}" "VALVES")
host(verify verify)
message(STATUS "the packaged host installed, listed and verified in ${work}/lib")
