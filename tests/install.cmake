# The tests of what users install: the staged installation with its consumers, the Debian
# package, the package script, and in the Windows build the zip; all with the host. Each works in
# its own directory under the build tree.
set(zqinstal_install_tests ${CMAKE_CURRENT_LIST_DIR}/install)
set(zqinstal_install_work ${CMAKE_BINARY_DIR}/install-tests)
set(zqinstal_install_args -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                          -DVERSION=${PROJECT_VERSION} -DCMAKE_CPACK_COMMAND=${CMAKE_CPACK_COMMAND}
                          -DLIBDIR=${CMAKE_INSTALL_LIBDIR})

if(NOT CMAKE_CROSSCOMPILING AND TARGET zqinstal_cli)
  # A consumer of a sanitized library is built with the same sanitizers.
  set(zqinstal_consumer_flags "")
  if(ZQINSTAL_SANITIZE)
    set(zqinstal_consumer_flags "-fsanitize=address,undefined -fno-omit-frame-pointer")
  endif()
  add_test(NAME install.staged_prefix_consumers
           COMMAND ${CMAKE_COMMAND} ${zqinstal_install_args}
                   -DWORK_DIR=${zqinstal_install_work}/staged -DC_COMPILER=${CMAKE_C_COMPILER}
                   "-DEXTRA_FLAGS=${zqinstal_consumer_flags}"
                   -P ${zqinstal_install_tests}/install_test.cmake)
  add_test(NAME install.debian_package
           COMMAND ${CMAKE_COMMAND} ${zqinstal_install_args}
                   -DWORK_DIR=${zqinstal_install_work}/debian
                   -P ${zqinstal_install_tests}/debian_package_test.cmake)
  add_test(NAME install.dependency_script
           COMMAND bash ${zqinstal_install_tests}/install_deps_test.sh ${PROJECT_SOURCE_DIR})
  # Each installs the whole build: none runs while another does.
  set_tests_properties(install.staged_prefix_consumers install.debian_package
                       PROPERTIES RESOURCE_LOCK zqinstal_install TIMEOUT 600)
elseif(WIN32 AND TARGET dll_host_test AND TARGET zqinstal_cli)
  add_test(NAME install.windows_zip
           COMMAND ${CMAKE_COMMAND} ${zqinstal_install_args}
                   -DWORK_DIR=${zqinstal_install_work}/zip
                   -DDLL_HOST_TEST=$<TARGET_FILE:dll_host_test>
                   "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                   -P ${zqinstal_install_tests}/windows_zip_test.cmake)
  set_tests_properties(install.windows_zip PROPERTIES TIMEOUT 600)
endif()
