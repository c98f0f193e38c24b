# What `cmake --install` puts in place: the shared library with its soname, the public header, the
# zqinstal host with its manual page and shell completions, the docs, a CMake package
# (zqinstal::zqinstal) and a pkg-config file. Then the packages that CPack makes of them: Debian's
# three (libzqinstal1, libzqinstal-dev, zqinstal) natively, a zip from the Windows build.
#
# Components: runtime (the shared library), development (header, CMake package, pkg-config, the
# unversioned link), host (the command-line program and its pages).

# Debian keeps libraries in the multiarch directory, whatever the prefix.
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(NOT WIN32)
  set_target_properties(zqinstal PROPERTIES VERSION ${PROJECT_VERSION}
                                            SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

install(TARGETS zqinstal EXPORT zqinstalTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/zqinstal.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
if(WIN32)
  # A host that links with another toolchain makes its own import library from the .def.
  install(FILES ${PROJECT_SOURCE_DIR}/src/zqinstal.def DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT development)
endif()

if(TARGET zqinstal_cli)
  # The host installed under a prefix of one's own finds the library installed with it; the
  # packages drop the RUNPATH (package.cmake), as the library lies where the loader looks.
  file(RELATIVE_PATH zqinstal_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  if(NOT WIN32)
    set_target_properties(zqinstal_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${zqinstal_bin_to_lib}")
  endif()
  install(TARGETS zqinstal_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
  if(TARGET zqinstal_pages)
    install(FILES ${ZQINSTAL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT host)
    install(FILES ${ZQINSTAL_BASH_COMPLETION}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zqinstal
            COMPONENT host)
  endif()
endif()

# Each Debian package carries its copyright and changelog in its own documentation directory.
set(zqinstal_doc_packages "runtime:libzqinstal${PROJECT_VERSION_MAJOR}"
                          "development:libzqinstal-dev" "host:zqinstal")
if(WIN32)
  # A Windows user unpacks the zip and finds the README at its top.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT host)
else()
  set(zqinstal_changelog ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
                 ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
  execute_process(COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/debian/changelog
                  OUTPUT_FILE ${zqinstal_changelog} RESULT_VARIABLE zqinstal_gzip)
  if(NOT zqinstal_gzip EQUAL 0)
    message(FATAL_ERROR "gzip could not compress the Debian changelog")
  endif()
  foreach(pair ${zqinstal_doc_packages})
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 component)
    list(GET pair 1 package)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${zqinstal_changelog}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT host)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT host
        FILES_MATCHING PATTERN "*.md" PATTERN "*.json")

# find_package(zqinstal): the imported target, found relative to wherever the package lies.
set(zqinstal_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zqinstal)
install(EXPORT zqinstalTargets NAMESPACE zqinstal:: DESTINATION ${zqinstal_cmake_dir}
        COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zqinstalConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zqinstalConfig.cmake INSTALL_DESTINATION ${zqinstal_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zqinstalConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zqinstalConfig.cmake
              ${PROJECT_BINARY_DIR}/zqinstalConfigVersion.cmake
        DESTINATION ${zqinstal_cmake_dir} COMPONENT development)

# zqinstal.pc names the prefix of the installation, which `cmake --install --prefix` and CPack
# choose only when they install: it is written then, straight into the destination, so that
# installations that run at once share no file of the build tree.
if(NOT WIN32)
  install(CODE "
    set(ZQINSTAL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(ZQINSTAL_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(ZQINSTAL_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(ZQINSTAL_PC_VERSION \"${PROJECT_VERSION}\")
    set(zqinstal_pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/zqinstal.pc\")
    message(STATUS \"Installing: \${zqinstal_pc}\")
    configure_file(\"${CMAKE_CURRENT_LIST_DIR}/zqinstal.pc.in\" \"\${zqinstal_pc}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${zqinstal_pc}\")" COMPONENT development)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
