# cpack: one archive per build, holding the installed folder itself
# (NorvaneUsb/ at the top, as cmake --install lays it out). Its name says
# what the module is for:
#   NorvaneUsb-<version>-win64.zip                     MATLAB on Windows, WinUSB
#   NorvaneUsb-<version>-<system>-<arch>-<platform>-<host>.tar.gz   elsewhere,
# e.g. NorvaneUsb-0.1.0-linux-x86_64-libusb-octave.tar.gz.
set(CPACK_PACKAGE_NAME NorvaneUsb)
set(CPACK_PACKAGE_VENDOR "NorvaneUsb developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MEX module through which MATLAB and Octave drive one Norvane device over USB")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)

string(TOLOWER "${NORVANE_PLATFORM}" norvane_platform_name)
string(TOLOWER "${NORVANE_HOST}" norvane_host_name)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(norvane_system win64)
  if(NOT (NORVANE_PLATFORM STREQUAL "WINDOWS" AND NORVANE_HOST STREQUAL "MATLAB"))
    string(APPEND norvane_system "-${norvane_platform_name}-${norvane_host_name}")
  endif()
else()
  set(CPACK_GENERATOR TGZ)
  if(APPLE)
    set(norvane_os macos)
  else()
    string(TOLOWER "${CMAKE_SYSTEM_NAME}" norvane_os)
  endif()
  set(norvane_system
      "${norvane_os}-${CMAKE_SYSTEM_PROCESSOR}-${norvane_platform_name}-${norvane_host_name}")
endif()
set(CPACK_SYSTEM_NAME ${norvane_system})
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
include(CPack)
