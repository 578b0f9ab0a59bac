# inkwisp_check_platform_layers(): stops the configure when a platform
# library links a library of its own layer or of one above it, so the
# stack stays objc, Core Foundation, Foundation, then QuartzCore, the
# hooking platform and the action library, then UIKit, then the home
# screen's classes. Each layer is one entry of the list, libraries of one
# layer separated by commas.
set(INKWISP_PLATFORM_LAYERS objc CoreFoundation Foundation "QuartzCore,substrate,activator" UIKit SpringBoardClasses)

function(inkwisp_check_platform_layers)
  set(level 0)
  foreach(layer ${INKWISP_PLATFORM_LAYERS})
    string(REPLACE "," ";" members "${layer}")
    foreach(member ${members})
      set(level_of_${member} ${level})
    endforeach()
    math(EXPR level "${level} + 1")
  endforeach()
  foreach(layer ${INKWISP_PLATFORM_LAYERS})
    string(REPLACE "," ";" members "${layer}")
    foreach(target ${members})
      get_target_property(direct ${target} LINK_LIBRARIES)
      get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
      foreach(linked ${direct} ${interface})
        if(DEFINED level_of_${linked} AND NOT level_of_${linked} LESS level_of_${target})
          message(FATAL_ERROR "${target} links ${linked}, which is not below it in the platform's layers")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
