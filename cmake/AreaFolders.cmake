# inkwisp_add_area_folders(): adds every folder beside the calling
# CMakeLists.txt that has a CMakeLists.txt of its own, so a new area of
# tests or benchmarks needs no line in its parent. A folder added or
# removed is seen on the next build.
function(inkwisp_add_area_folders)
  file(GLOB areas LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(area ${areas})
    if(IS_DIRECTORY ${area} AND EXISTS ${area}/CMakeLists.txt)
      add_subdirectory(${area})
    endif()
  endforeach()
endfunction()
