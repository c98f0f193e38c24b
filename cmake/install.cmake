# What `cmake --install` puts in place: the shared library with its soname, the public header, the
# zqinstal host, the docs, a CMake package (zqinstal::zqinstal) and a pkg-config file. Then the
# packages that CPack makes of them: a Debian package natively, a zip from the Windows build.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(NOT WIN32)
  set_target_properties(zqinstal PROPERTIES VERSION ${PROJECT_VERSION}
                                            SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

install(TARGETS zqinstal EXPORT zqinstalTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/zqinstal.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  # A host that links with another toolchain makes its own import library from the .def.
  install(FILES ${PROJECT_SOURCE_DIR}/src/zqinstal.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

if(TARGET zqinstal_cli)
  # The installed host finds the library it was installed with, wherever the prefix is.
  file(RELATIVE_PATH zqinstal_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  if(NOT WIN32)
    set_target_properties(zqinstal_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${zqinstal_bin_to_lib}")
  endif()
  install(TARGETS zqinstal_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# A Windows user unpacks the zip and finds the README at its top.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}
        FILES_MATCHING PATTERN "*.md")

# find_package(zqinstal): the imported target, found relative to wherever the package lies.
set(zqinstal_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zqinstal)
install(EXPORT zqinstalTargets NAMESPACE zqinstal:: DESTINATION ${zqinstal_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zqinstalConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zqinstalConfig.cmake INSTALL_DESTINATION ${zqinstal_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zqinstalConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zqinstalConfig.cmake
              ${PROJECT_BINARY_DIR}/zqinstalConfigVersion.cmake
        DESTINATION ${zqinstal_cmake_dir})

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
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${zqinstal_pc}\")")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
