# Makes the Debian packages of the build (libzqinstal1, libzqinstal-dev, zqinstal), checks their
# metadata and has lintian check them; installs them with dpkg into a root and a dpkg database of
# the test's own, where man finds the manual page, bash completes from the completion script and
# the host runs on sample packages; then dpkg -r and dpkg -P each leave nothing.
# -D: BUILD_DIR SOURCE_DIR WORK_DIR VERSION LIBDIR
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
run(cpack ${CMAKE_CPACK_COMMAND} -G DEB --config "${BUILD_DIR}/CPackConfig.cmake"
    -B "${WORK_DIR}/packages")
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(lib_package libzqinstal${major})
set(packages ${lib_package} libzqinstal-dev zqinstal)
foreach(package ${packages})
  file(GLOB deb "${WORK_DIR}/packages/${package}_${VERSION}_*.deb")
  list(LENGTH deb count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one ${package}_${VERSION}_*.deb, found: ${deb}\n${cpack_OUT}")
  endif()
  set(deb_${package} "${deb}")
  list(APPEND debs "${deb}")
  run(field_version dpkg-deb --field "${deb}" Version)
  expect_match("${package}: Version" "${field_version_OUT}" "^${VERSION}\n$")
  # No maintainer script: ldconfig runs by trigger, and dpkg -r leaves no state behind.
  run(control dpkg-deb --ctrl-tarfile "${deb}")
  execute_process(COMMAND dpkg-deb --ctrl-tarfile "${deb}" COMMAND tar -t
                  OUTPUT_VARIABLE control_files)
  if(control_files MATCHES "(preinst|postinst|prerm|postrm)")
    message(FATAL_ERROR "${package} carries a maintainer script:\n${control_files}")
  endif()
endforeach()

run(depends_lib dpkg-deb --field "${deb_${lib_package}}" Depends)
expect_match("${lib_package}: Depends" "${depends_lib_OUT}" "libc6 \\(>= [0-9.]+\\)")
expect_match("${lib_package}: Depends" "${depends_lib_OUT}" "libstdc\\+\\+6 \\(>= [0-9.]+\\)")
run(depends_host dpkg-deb --field "${deb_zqinstal}" Depends)
expect_match("zqinstal: Depends" "${depends_host_OUT}" "${lib_package} \\(= ${VERSION}\\)")
run(depends_dev dpkg-deb --field "${deb_libzqinstal-dev}" Depends)
expect_match("libzqinstal-dev: Depends" "${depends_dev_OUT}" "${lib_package} \\(= ${VERSION}\\)")
file(MAKE_DIRECTORY "${WORK_DIR}/control")
run(control_extract dpkg-deb --control "${deb_${lib_package}}" "${WORK_DIR}/control")
file(READ "${WORK_DIR}/control/shlibs" shlibs)
expect_match("shlibs" "${shlibs}" "^libzqinstal ${major} ${lib_package} \\(>= ${VERSION}\\)")
file(READ "${WORK_DIR}/control/triggers" triggers)
expect_match("triggers" "${triggers}" "activate-noawait ldconfig")

# Debian's package checker: no error. The warnings it may give are named in the README.
execute_process(COMMAND lintian --tag-display-limit 0 ${debs} RESULT_VARIABLE lintian_result
                OUTPUT_VARIABLE lintian_out ERROR_VARIABLE lintian_err)
message(STATUS "lintian:\n${lintian_out}")
if(lintian_out MATCHES "(^|\n)E: " OR NOT lintian_result EQUAL 0)
  message(FATAL_ERROR "lintian reports errors (${lintian_result}):\n${lintian_out}\n${lintian_err}")
endif()

# A root and a dpkg database of the test's own; the C and C++ run-times are the machine's.
set(root "${WORK_DIR}/root")
set(admin "${WORK_DIR}/dpkg")
file(MAKE_DIRECTORY "${root}" "${admin}/updates" "${admin}/info")
file(TOUCH "${admin}/status" "${admin}/available")
set(dpkg dpkg "--admindir=${admin}" "--instdir=${root}" --force-depends
    --force-script-chrootless --log=/dev/null)
function(expect_state package state)
  execute_process(COMMAND dpkg-query "--admindir=${admin}" -W "-f=\${db:Status-Abbrev}"
                          ${package} OUTPUT_VARIABLE out ERROR_QUIET)
  string(STRIP "${out}" out)
  if(NOT out STREQUAL state)
    message(FATAL_ERROR "${package}: dpkg state \"${out}\", expected \"${state}\"")
  endif()
endfunction()
function(expect_nothing_left what)
  file(GLOB_RECURSE left LIST_DIRECTORIES true "${root}/*")
  if(left)
    message(FATAL_ERROR "after ${what} these remain:\n${left}")
  endif()
  foreach(package ${packages})
    expect_state(${package} "")
  endforeach()
endfunction()

run(install ${dpkg} -i ${debs})
foreach(package ${packages})
  expect_state(${package} "ii")
endforeach()
expect_exists("${root}/usr/share/doc/zqinstal/copyright" "${root}/usr/include/zqinstal.h"
              "${root}/usr/${LIBDIR}/libzqinstal.so.${VERSION}"
              "${root}/usr/${LIBDIR}/pkgconfig/zqinstal.pc"
              "${root}/usr/${LIBDIR}/cmake/zqinstal/zqinstalConfigVersion.cmake"
              "${root}/usr/share/doc/${lib_package}/copyright"
              "${root}/usr/share/doc/libzqinstal-dev/copyright")
foreach(link libzqinstal.so.${major} libzqinstal.so)
  if(NOT IS_SYMLINK "${root}/usr/${LIBDIR}/${link}")
    message(FATAL_ERROR "the packages lack the link ${link}")
  endif()
endforeach()
file(READ "${root}/usr/${LIBDIR}/pkgconfig/zqinstal.pc" pc)
expect_match("zqinstal.pc" "${pc}" "(^|\n)prefix=/usr\n")
expect_match("zqinstal.pc" "${pc}" "(^|\n)libdir=\\\${prefix}/${LIBDIR}\n")

# No RUNPATH: the library lies where the loader looks.
set(zq "${root}/usr/bin/zqinstal")
run(dynamic readelf -d "${zq}")
if(dynamic_OUT MATCHES "R(UN)?PATH")
  message(FATAL_ERROR "the packaged host carries a search path:\n${dynamic_OUT}")
endif()
set(env ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${root}/usr/${LIBDIR}"
        "PATH=${root}/usr/bin:$ENV{PATH}")
run(version ${env} zqinstal --version)
expect_match("zqinstal --version" "${version_OUT}" "(^|[^0-9.])${VERSION}([^0-9.]|$)")
run(needed ${env} ldd "${zq}")
expect_match("the host's library" "${needed_OUT}" "libzqinstal\\.so\\.${major} => ${root}/usr/${LIBDIR}/")

# man finds the page in the installed tree and formats it without a warning.
run(man ${CMAKE_COMMAND} -E env "MANPATH=${root}/usr/share/man" MANWIDTH=80 MAN_KEEP_FORMATTING=
    man --warnings -P cat zqinstal)
expect_match("man zqinstal" "${man_OUT}" "NAME\n +zqinstal +- +Installs and removes")
foreach(command list install remove homonym show which export status verify)
  expect_match("man zqinstal" "${man_OUT}" "\n +${command}\n")
endforeach()
expect_match("man zqinstal" "${man_OUT}" "EXIT STATUS|Exit statuses")

set(work "${WORK_DIR}/library")
fresh_library("${work}")
function(host name)
  # The host's state directory (its error log) stays in the test's own tree.
  execute_process(COMMAND ${env} "XDG_STATE_HOME=${work}/state"
                          zqinstal --library "${work}/lib" ${ARGN}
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
host(verify verify)

# bash completes commands, options, kinds and the installed family codes from the script.
set(completion "${root}/usr/share/bash-completion/completions/zqinstal")
expect_exists("${completion}")
function(complete name expected)
  list(JOIN ARGN " " words)
  string(REGEX MATCHALL "[^ ]+" list "${words}")
  list(LENGTH list count)
  execute_process(
    COMMAND ${env} "XDG_STATE_HOME=${work}/state" bash --norc --noprofile -c
            "source '${completion}'; COMP_WORDS=(${words}); COMP_CWORD=$((${count} - 1)); _zqinstal; printf '%s\\n' \"\${COMPREPLY[@]}\" | sort | tr '\\n' ' '"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0 OR NOT out MATCHES "${expected}")
    message(FATAL_ERROR "completing \"${words}\" (${result}) gave \"${out}\", expected \"${expected}\"\n${err}")
  endif()
endfunction()
complete(commands "^list $" zqinstal li)
complete(two "^remove " zqinstal re)
complete(option "^--kind $" zqinstal list --ki)
complete(kind "^0 1 2 $" zqinstal list --kind "''")
complete(codes "^FAM_0101 FAM_0102 $" zqinstal --library "${work}/lib" remove "''")
complete(code_prefix "^FAM_0102 $" zqinstal --library "${work}/lib" show FAM_0102)
complete(global "--json" zqinstal show --js)

run(remove ${dpkg} -r ${packages})
expect_nothing_left("dpkg -r")
run(reinstall ${dpkg} -i ${debs})
run(purge ${dpkg} -P ${packages})
expect_nothing_left("dpkg -P")
message(STATUS "the packages installed, ran, completed and left nothing in ${root}")
