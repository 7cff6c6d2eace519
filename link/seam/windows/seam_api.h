// The real platform: SetupAPI, WinUSB and kernel32 from the Windows SDK
// (or MinGW-w64) headers.
#ifndef NORVANE_LINK_SEAM_WINDOWS_SEAM_API_H
#define NORVANE_LINK_SEAM_WINDOWS_SEAM_API_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <setupapi.h>
#include <winusb.h>

#endif  // NORVANE_LINK_SEAM_WINDOWS_SEAM_API_H
