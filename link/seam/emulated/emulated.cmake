# The Windows operations emulated over a port, for every platform but
# Windows: norvane_emulated_seam(<port sources>...) makes the platform's seam
# library from its port and this layer.
function(norvane_emulated_seam)
  add_library(norvane_seam STATIC ${ARGN}
    ${CMAKE_SOURCE_DIR}/link/seam/emulated/objects.cpp
    ${CMAKE_SOURCE_DIR}/link/seam/emulated/setupapi.cpp
    ${CMAKE_SOURCE_DIR}/link/seam/emulated/kernel.cpp
    ${CMAKE_SOURCE_DIR}/link/seam/emulated/winusb.cpp)
  target_include_directories(norvane_seam PUBLIC ${CMAKE_SOURCE_DIR}/link/seam/emulated
                                                 ${CMAKE_SOURCE_DIR})
endfunction()
