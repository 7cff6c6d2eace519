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

// Windows gives no reason for finding no device beyond the calls' own codes.
inline const char* SeamPlatformNote() {
  return "";
}

// Nor has it messages of its own for the person at the host.
inline const char* SeamNextMessage() {
  return nullptr;
}

#endif  // NORVANE_LINK_SEAM_WINDOWS_SEAM_API_H
