# Suffix and exports of the module file for the chosen host and system.
if(WIN32)
  set_target_properties(NorvaneUsb PROPERTIES SUFFIX ".mexw64")
  target_sources(NorvaneUsb PRIVATE host/module.def)
  include(${CMAKE_CURRENT_LIST_DIR}/windows.cmake)
elseif(NORVANE_HOST STREQUAL "OCTAVE")
  set_target_properties(NorvaneUsb PROPERTIES SUFFIX ".mex")
elseif(APPLE)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "arm64")
    set_target_properties(NorvaneUsb PROPERTIES SUFFIX ".mexmaca64")
  else()
    set_target_properties(NorvaneUsb PROPERTIES SUFFIX ".mexmaci64")
  endif()
else()
  set_target_properties(NorvaneUsb PROPERTIES SUFFIX ".mexa64")
endif()
if(APPLE)
  # The same on macOS, whose linker takes a list of exports and is told that
  # the host's operations come from the loading process.
  target_link_options(NorvaneUsb PRIVATE "LINKER:-exported_symbol,_mexFunction"
                      "LINKER:-undefined,dynamic_lookup")
elseif(NOT WIN32)
  # Everything but mexFunction stays local; the host's operations are left
  # undefined here and resolved from the loading process.
  target_link_options(NorvaneUsb PRIVATE
    "LINKER:--version-script=${CMAKE_SOURCE_DIR}/host/module.map")
  set_property(TARGET NorvaneUsb APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/host/module.map)
endif()
