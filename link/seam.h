// The platform seam: the Windows operations the link is written against.
//
// link/ calls exactly these operations, by their Windows names, and nothing
// else of the platform. Which implementation stands behind them is chosen by
// the build (the include path selects seam_api.h):
//   seam/windows   the real SetupAPI, WinUSB and kernel32;
//   seam/emulated  for every other platform: these operations, once, with the
//                  results and last-error codes Windows gives, over a port
//                  (seam/emulated/port.h) that knows only the devices;
//   seam/sim       the port over the simulated device (sim/), with a hook
//                  that records the calls and injects faults;
//   seam/libusb    the port over libusb-1.0 (Linux, macOS).
// Every implementation keeps the contract below. "Fails" means the call
// returns FALSE (or the invalid value named) and sets the thread's last-error
// code; a call that succeeds may leave the last-error code as it was, so the
// link clears it before any call whose outcome it judges by that code.
//
// Discovery (SetupAPI), none of which blocks on the device:
//   SetupDiGetClassDevsA(guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)
//       -> a device information set, or INVALID_HANDLE_VALUE. The set is a
//          handle until SetupDiDestroyDeviceInfoList releases it.
//   SetupDiEnumDeviceInterfaces(set, nullptr, guid, index, data)
//       data->cbSize must be sizeof(SP_DEVICE_INTERFACE_DATA) (32 on 64-bit).
//       Fails with ERROR_NO_MORE_ITEMS (259) once index passes the last
//       interface; with any other code on a real failure.
//   SetupDiGetDeviceInterfaceDetailA(set, data, detail, size, needed, nullptr)
//       With detail null and size 0: fails with ERROR_INSUFFICIENT_BUFFER and
//       stores the size needed in *needed (the size query). With a detail
//       record: detail->cbSize must be sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)
//       (8 on 64-bit); fills DevicePath, NUL-terminated, within size bytes, or
//       fails (ERROR_INSUFFICIENT_BUFFER when size is too small).
//   SetupDiDestroyDeviceInfoList(set).
//
// Heap: HeapAlloc(GetProcessHeap(), 0, n) -> block or null (no last-error
// promised); HeapFree(GetProcessHeap(), 0, block).
//
// Kernel objects:
//   CreateEventA(nullptr, FALSE, FALSE, nullptr) -> auto-reset event, not
//       signalled, or null.
//   CreateFileA(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr)
//       -> file handle or INVALID_HANDLE_VALUE; a WinUSB device admits one
//       open file at a time, a second open fails (ERROR_ACCESS_DENIED).
//   CloseHandle(handle) releases a file or an event.
//   WaitForSingleObject(event, ms) -> WAIT_OBJECT_0 when the event is or
//       becomes signalled within ms (an auto-reset event is then reset),
//       WAIT_TIMEOUT after ms, WAIT_FAILED on a bad handle. Blocks at most ms.
//   CancelIoEx(file, overlapped) asks the transfer on that record to end;
//       it may still be ending when the call returns (a waiting completion
//       query sees it out). Fails with ERROR_NOT_FOUND when nothing is
//       outstanding on the record. Never blocks.
//   GetLastError(), SetLastError(code): the calling thread's last-error code.
//
// WinUSB (every call takes the interface handle from WinUsb_Initialize):
//   WinUsb_Initialize(file, &handle) needs a file opened with
//       FILE_FLAG_OVERLAPPED; WinUsb_Free(handle) releases it (not the file).
//   WinUsb_QueryDeviceInformation(handle, DEVICE_SPEED, &length, &byte).
//   WinUsb_QueryInterfaceSettings(handle, 0, &descriptor).
//   WinUsb_QueryPipe(handle, 0, i, &info) for i below bNumEndpoints; a
//       failed query leaves info as it was.
//   WinUsb_SetPipePolicy(handle, pipe, PIPE_TRANSFER_TIMEOUT, 4, &ms).
//   WinUsb_ReadPipe / WinUsb_WritePipe(handle, pipe, buffer, n, &count, &ov):
//       either completes at once (returns TRUE, count set, last-error
//       untouched), or starts the transfer and fails with ERROR_IO_PENDING
//       (997; count untouched, ov->hEvent signalled on completion), or fails
//       at once with another code. Starting a transfer resets ov->hEvent.
//       Never blocks on the device. The buffer must stay valid, and ov
//       unused, until the transfer has ended.
//   Reads follow WinUSB's default pipe policy (ALLOW_PARTIAL_READS on,
//       AUTO_FLUSH and RAW_IO off), the only one the link relies on. The
//       device sends packets of at most the pipe's MaximumPacketSize; a read
//       ends when its buffer is full or at the end of a short packet (a
//       zero-length packet counts). A read is made in whole packets: the
//       caller gets at most n bytes, and the rest of the last packet is kept
//       for the next read on that pipe. A read that the kept bytes satisfy
//       (n of them, or all there are when they end at a short packet)
//       completes at once without a USB transfer; otherwise they start it
//       and the transfer asks for the rest. A read of 0 bytes with nothing
//       kept is a real request for one packet: a zero-length packet ends it
//       with 0 bytes, a data packet ends it with 0 bytes and is kept, and
//       without either it waits as any read does.
//   Kept bytes are dropped by WinUsb_Free and WinUsb_ResetPipe, and survive
//       WinUsb_AbortPipe. A read that fails keeps nothing for the next read:
//       what it had taken from the kept bytes and what arrived in it are
//       reported with its failure. A cancelled read keeps nothing either and
//       reports 0 bytes: what it had is lost. A ReadPipe that fails at once
//       (no transfer started) loses the kept bytes it had taken.
//   A pipe the device stalled stays halted (AUTO_CLEAR_STALL is off): every
//       transfer on it fails with ERROR_GEN_FAILURE until it is reset.
//   WinUsb_GetOverlappedResult(handle, ov, &count, wait): for an ended
//       transfer stores its byte count and returns TRUE on success or fails
//       with its error code; for one still outstanding fails with
//       ERROR_IO_INCOMPLETE (996) leaving count as it was when wait is FALSE,
//       and waits for its end when wait is TRUE (only after a cancellation,
//       so that the wait is short).
//   WinUsb_AbortPipe(handle, pipe) ends every transfer outstanding on pipe.
//   WinUsb_ResetPipe(handle, pipe) clears a halt of the pipe at both ends
//       (for a USB device, CLEAR_FEATURE(ENDPOINT_HALT)), resets its data
//       toggle and drops its kept bytes. Made with nothing outstanding on the
//       pipe; may wait for the device's answer to the request.
//
// One operation of our own, not Windows':
//   SeamPlatformNote() -> the platform's one-line reason why the last
//       enumeration found no device (the simulation's unreadable or malformed
//       scenario file), "" when it gives none (always on Windows). Never null;
//       valid until the next SetupDiGetClassDevsA.
//   SeamNextMessage() -> the platform's next one-line message for the person
//       at the host (the simulation's transcript that can no longer be
//       written, say), oldest first, each given once; null when there is none
//       (always on Windows). Valid until the next call. Never blocks.
#ifndef NORVANE_LINK_SEAM_H
#define NORVANE_LINK_SEAM_H

#include "seam_api.h"

#endif  // NORVANE_LINK_SEAM_H
