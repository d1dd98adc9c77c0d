# The layering of the libraries under src/ and config/, checked where each is
# declared (dz_library): a library links only libraries of lower layers, or
# of its own layer where the pair is named in DZ_SAME_LAYER_LINKS. An upward
# or sideways link stops the configure with one line naming both libraries.
# A name ending in '*' stands for every library it begins.
set(DZ_LAYER_1 dz_common)
set(DZ_LAYER_2 dz_protocol dz_app_log dz_embedded_ui)
set(DZ_LAYER_3 dz_config dz_site_settings)
set(DZ_LAYER_4 dz_platform_*)
set(DZ_LAYER_5 dz_hid_transport dz_downloads dz_ai_minutes_service)
set(DZ_LAYER_6 dz_device_service)
set(DZ_LAYER_7 dz_upgrade_service dz_firmware_files dz_zip dz_ui_capture_service dz_cloud)
set(DZ_LAYER_8 dz_serial_ota dz_firmware_update_service dz_app_update_service dz_ui_batch)
set(DZ_LAYER_9 dz_commands dz_headless)
set(DZ_LAYER_10 dz_main*)
set(DZ_LAYER_COUNT 10)

# "user>used": the links allowed inside one layer.
set(DZ_SAME_LAYER_LINKS
    dz_config>dz_site_settings
    dz_platform_hid>dz_platform_hid_descriptor
    dz_platform_webview>dz_platform_webview_core
    dz_platform_webview>dz_platform_credential
    dz_upgrade_service>dz_firmware_files
    dz_firmware_files>dz_zip
    dz_main>dz_main_headless
    dz_main>dz_main_tray)

# dz_layer_of(<library> <out>): the library's layer, or "" when it has none.
function(dz_layer_of library out)
  foreach(_layer RANGE 1 ${DZ_LAYER_COUNT})
    foreach(_name IN LISTS DZ_LAYER_${_layer})
      if(_name MATCHES "^(.*)\\*$")
        string(FIND "${library}" "${CMAKE_MATCH_1}" _at)
        if(_at EQUAL 0)
          set(${out} ${_layer} PARENT_SCOPE)
          return()
        endif()
      elseif(_name STREQUAL library)
        set(${out} ${_layer} PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# dz_check_layers(<library> <dependency>...): stops the configure at the first
# link the layering does not allow. Dependencies that are not the project's
# own libraries (third-party targets, dz_dep_* wrappers) are not layered.
function(dz_check_layers library)
  dz_layer_of(${library} _own)
  if(NOT _own)
    message(NOTICE "layers: ${library} has no layer; give it one in cmake/layers.cmake")
    message(FATAL_ERROR "the library layering is not kept")
  endif()
  foreach(_dep IN LISTS ARGN)
    if(NOT _dep MATCHES "^dz_" OR _dep MATCHES "^dz_dep_")
      continue()
    endif()
    dz_layer_of(${_dep} _used)
    if(NOT _used)
      message(NOTICE "layers: ${library} (layer ${_own}) links ${_dep}, which has no layer in cmake/layers.cmake")
      message(FATAL_ERROR "the library layering is not kept")
    endif()
    if(_used LESS _own OR "${library}>${_dep}" IN_LIST DZ_SAME_LAYER_LINKS)
      continue()
    endif()
    if(_used EQUAL _own)
      set(_why "a sideways link that cmake/layers.cmake does not name")
    else()
      set(_why "an upward link")
    endif()
    message(NOTICE "layers: ${library} (layer ${_own}) may not link ${_dep} (layer ${_used}): ${_why}")
    message(FATAL_ERROR "the library layering is not kept")
  endforeach()
endfunction()
