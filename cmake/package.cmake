# CPack: `cpack` in a native build makes the Debian package of the library and the host; in the
# Windows build, the zip of what a Windows host needs.
set(CPACK_PACKAGE_NAME zqinstal)
set(CPACK_PACKAGE_VENDOR "The zqinstal developers")
set(CPACK_PACKAGE_CONTACT "The zqinstal developers <zqinstal@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "installs and removes families of function blocks in a host's function library")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME zqinstal-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "The zqinstal library (libzqinstal.so) keeps a function library directory consistent
through crashes, kills and power cuts while families are installed and removed; with its
public header, CMake package, pkg-config file and the zqinstal command-line host.")
  # Depends comes from what the binaries link; the shlibs file records the soname for packages
  # that link the library.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
endif()

include(CPack)
