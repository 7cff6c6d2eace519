# The seam over libusb-1.0 (Linux, macOS): NORVANE_PLATFORM=LIBUSB.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
include(${CMAKE_SOURCE_DIR}/link/seam/emulated/emulated.cmake)
norvane_emulated_seam(link/seam/libusb/discovery.cpp link/seam/libusb/transfers.cpp
                      link/seam/libusb/descriptors.cpp)
target_link_libraries(norvane_seam PUBLIC PkgConfig::LIBUSB)
if(NOT APPLE)
  # libusb runs a thread of its own for hot-plug events; were the module
  # unloaded, that thread could outlive the library's code.
  target_link_options(norvane_seam INTERFACE "LINKER:-z,nodelete")
endif()
