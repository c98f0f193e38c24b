# Run by cpack after the components are installed in its staging tree: the host loses the RUNPATH
# that a plain `cmake --install` gives it, since the package puts the library where the loader
# looks.
file(GLOB_RECURSE zqinstal_staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS zqinstal_staged)
  if(file MATCHES "/bin/zqinstal$")
    file(RPATH_REMOVE FILE "${file}")
  endif()
endforeach()
