# Installs the build into a staging prefix, then builds a small consumer against it with
# find_package and with pkg-config and runs both on a fresh library.
# -D: BUILD_DIR SOURCE_DIR WORK_DIR VERSION LIBDIR C_COMPILER [EXTRA_FLAGS]
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

set(stage "${WORK_DIR}/stage")
file(REMOVE_RECURSE "${WORK_DIR}")
run(install ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${stage}")

string(REGEX MATCH "^[0-9]+" major "${VERSION}")
expect_exists("${stage}/${LIBDIR}/libzqinstal.so.${VERSION}" "${stage}/include/zqinstal.h"
              "${stage}/bin/zqinstal" "${stage}/share/doc/zqinstal/README.md"
              "${stage}/share/doc/zqinstal/copyright" "${stage}/share/doc/zqinstal/formats.md"
              "${stage}/${LIBDIR}/cmake/zqinstal/zqinstalConfig.cmake"
              "${stage}/${LIBDIR}/cmake/zqinstal/zqinstalConfigVersion.cmake"
              "${stage}/${LIBDIR}/pkgconfig/zqinstal.pc"
              "${stage}/share/man/man1/zqinstal.1.gz"
              "${stage}/share/bash-completion/completions/zqinstal")
foreach(link libzqinstal.so.${major} libzqinstal.so)
  if(NOT IS_SYMLINK "${stage}/${LIBDIR}/${link}")
    message(FATAL_ERROR "${link} is not a symbolic link")
  endif()
endforeach()
run(soname readelf -d "${stage}/${LIBDIR}/libzqinstal.so.${VERSION}")
expect_match("the soname" "${soname_OUT}" "SONAME\\) +Library soname: \\[libzqinstal\\.so\\.${major}\\]")

# The staged host runs from there, with the staged library, and tells the project's version.
run(version "${stage}/bin/zqinstal" --version)
expect_match("zqinstal --version" "${version_OUT}" "(^|[^0-9.])${VERSION}([^0-9.]|$)")
run(needed ldd "${stage}/bin/zqinstal")
expect_match("the host's library" "${needed_OUT}" "libzqinstal\\.so\\.${major} => ${stage}/bin/\\.\\./${LIBDIR}/")

set(flags ${EXTRA_FLAGS})
separate_arguments(flags)
string(JOIN " " cmake_flags ${flags})

# find_package: the version file accepts this version and refuses the next major one.
set(consumer_source "${SOURCE_DIR}/tests/install/consumer")
run(configure ${CMAKE_COMMAND} -S "${consumer_source}" -B "${WORK_DIR}/cmake-build"
    -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${cmake_flags}"
    -DCMAKE_PREFIX_PATH=${stage} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DZQINSTAL_EXPECTED_VERSION=${VERSION})
expect_match("find_package" "${configure_OUT}" "zqinstal ${VERSION} found in ${stage}/${LIBDIR}/cmake/zqinstal")
math(EXPR next_major "${major} + 1")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${consumer_source}" -B "${WORK_DIR}/cmake-next"
                -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${stage}
                -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DZQINSTAL_EXPECTED_VERSION=${next_major}.0
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0)
  message(FATAL_ERROR "find_package(zqinstal ${next_major}.0) accepted version ${VERSION}:\n${out}")
endif()
expect_match("find_package of the next major version" "${err}" "${VERSION}")
run(build ${CMAKE_COMMAND} --build "${WORK_DIR}/cmake-build")
run_consumer("find_package" "${WORK_DIR}/cmake-build/consumer" "${WORK_DIR}/cmake-run")

# pkg-config, seeing only the staged prefix.
set(ENV{PKG_CONFIG_LIBDIR} "${stage}/${LIBDIR}/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
run(modversion pkg-config --modversion zqinstal)
string(STRIP "${modversion_OUT}" modversion)
if(NOT modversion STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config says version ${modversion}, the project ${VERSION}")
endif()
run(cflags pkg-config --cflags zqinstal)
run(libs pkg-config --libs zqinstal)
run(libdir pkg-config --variable=libdir zqinstal)
string(STRIP "${libdir_OUT}" libdir)
if(NOT libdir STREQUAL "${stage}/${LIBDIR}")
  message(FATAL_ERROR "pkg-config names the library directory ${libdir}, not ${stage}/${LIBDIR}")
endif()
separate_arguments(cflags UNIX_COMMAND "${cflags_OUT}")
separate_arguments(libs UNIX_COMMAND "${libs_OUT}")
run(compile ${C_COMPILER} ${flags} ${cflags} "${consumer_source}/consumer.c" ${libs}
    -Wl,-rpath,${libdir} -o "${WORK_DIR}/consumer-pc")
run_consumer("pkg-config" "${WORK_DIR}/consumer-pc" "${WORK_DIR}/pc-run")
