# CPack: `cpack` in a native build makes Debian's three packages, libzqinstal1 (the shared
# library), libzqinstal-dev (header, CMake package, pkg-config) and zqinstal (the host, its
# manual page and completions); in the Windows build, the zip of what a Windows host needs.
set(CPACK_PACKAGE_NAME zqinstal)
set(CPACK_PACKAGE_VENDOR "The zqinstal developers")
set(CPACK_PACKAGE_CONTACT "The zqinstal developers <zqinstal@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "installs and removes families of function blocks in a host's function library")
  set(CPACK_PACKAGE_FILE_NAME zqinstal-${PROJECT_VERSION}-win32)
  # One zip with every component.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
  set(zqinstal_lib_package libzqinstal${PROJECT_VERSION_MAJOR})
  set(CPACK_GENERATOR DEB)
  # Debian ships binaries stripped; the zip keeps the DLL byte for byte as the build made it.
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime development host)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
  # Depends comes from what the binaries link.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${zqinstal_lib_package})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
      "keeps a function library consistent while families are installed
The zqinstal library keeps a function library directory consistent through
crashes, kills and power cuts while families of function blocks are installed
and removed. This package holds the shared library.")
  # The soname, for the packages that link the library; ldconfig runs by trigger, so that the
  # package has no maintainer script and dpkg -r leaves nothing.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzqinstal-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
      "development files of the zqinstal library
The zqinstal library keeps a function library directory consistent through
crashes, kills and power cuts while families of function blocks are installed
and removed. This package holds the public header, the CMake package and the
pkg-config file.")

  set(CPACK_DEBIAN_HOST_PACKAGE_NAME zqinstal)
  set(CPACK_DEBIAN_HOST_PACKAGE_SECTION utils)
  set(CPACK_COMPONENT_HOST_DESCRIPTION
      "command-line host of the zqinstal library
zqinstal installs, removes, lists and checks families of function blocks in a
function library directory through the zqinstal library, and reads the
library's files to show, export and verify them.")
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_COMPONENT_HOST_DEPENDS runtime)
  set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
  # The host's own library is found in the runtime package's staging tree, whose place cpack
  # knows only when it runs (cpack -B moves it).
  set(ZQINSTAL_PACKAGE_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/cpack_project.cmake.in
                 ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
  # Packaged binaries carry no RUNPATH, and the generated ldconfig scripts give way to the
  # trigger.
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/pre_build.cmake)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/post_build.cmake)
endif()

include(CPack)
