// The emulated layer's own state, shared by its operations: the handle
// table, the transfers outstanding on overlapped records, and the trace of
// one call (its record, its fault point, its failure).
#ifndef NORVANE_LINK_SEAM_EMULATED_OBJECTS_H
#define NORVANE_LINK_SEAM_EMULATED_OBJECTS_H

#include <cstdint>
#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "link/seam/emulated/hook.h"
#include "link/seam/emulated/port.h"
#include "link/seam/emulated/seam_api.h"

namespace Emulated {

// What the system keeps in Internal while a transfer is under way
// (STATUS_PENDING).
constexpr ULONG_PTR kStatusPending = 0x103;

// The code a call fails with when its port threw: the port's own code does
// not throw, but what it runs (a device's firmware, a standard container)
// may, and nothing may unwind through the link, which would leave its
// records half made.
inline DWORD ErrorOfException(const std::exception& e) {
  return dynamic_cast<const std::bad_alloc*>(&e) != nullptr ? ERROR_NOT_ENOUGH_MEMORY
                                                            : ERROR_GEN_FAILURE;
}

// What WinUSB keeps of a bulk IN pipe's last packet for the next read.
struct Kept {
  UCHAR pipe = 0;
  std::vector<uint8_t> bytes;
  size_t from = 0;         // bytes before it were read
  bool endsShort = false;  // the packet they come from was short: they end a read

  size_t Size() const { return bytes.size() - from; }
};

// What a handle stands for; the fields of other kinds stay empty.
struct Object {
  explicit Object(Kind k) : kind(k) {}

  Kind kind;
  Interfaces interfaces;                   // InfoSet: as enumerated
  std::unique_ptr<OpenInterface> opened;   // File
  DWORD flags = 0;                         // File: flags and attributes
  HANDLE file = nullptr;                   // WinUsb: the file it was made on
  OpenInterface* fileInterface = nullptr;  // WinUsb: that file's, until it is closed
  uint32_t timeoutMs[256] = {};            // WinUsb: PIPE_TRANSFER_TIMEOUT per pipe id
  std::vector<Kept> kept;                  // WinUsb: per IN pipe read, emptied in place
  std::unique_ptr<uint8_t[]> spare;        // WinUsb: a buffer of whole packets to reuse
  std::vector<Endpoint> endpoints;         // WinUsb: setting 0's, when the port's are fixed
  bool endpointsNoted = false;
  uint32_t spareBytes = 0;
  bool signalled = false;    // Event
  bool manualReset = false;  // Event
};

// Files a new object under a handle never used before; null when there is
// no memory for it, the object then left with the caller.
HANDLE AddObject(Object&& object);
Object* FindAnyObject(HANDLE handle);
void RemoveObject(HANDLE handle);
// The file is closing: interface handles made on it lose their interface.
void DetachInterfaces(HANDLE file);

// Every operation looks its handles up, several times a transfer: the last
// objects found stay at hand, each in the slot its id picks, and are found
// there without a call. Handles are made four apart, so the few of an open
// device (its file, its interface handle, its two events) have slots of
// their own. A slot is emptied when its object goes.
struct Remembered {
  uintptr_t id = 0;
  Object* object = nullptr;
};
constexpr size_t kRemembered = 16;
extern Remembered remembered[kRemembered];

inline Remembered& SlotOf(HANDLE handle) {
  return remembered[(reinterpret_cast<uintptr_t>(handle) >> 2) % kRemembered];
}

inline Object* FindObject(HANDLE handle, Kind kind) {
  const Remembered& slot = SlotOf(handle);
  Object* object = slot.id == reinterpret_cast<uintptr_t>(handle) && slot.object != nullptr
                       ? slot.object
                       : FindAnyObject(handle);
  return object != nullptr && object->kind == kind ? object : nullptr;
}

// A transfer started and not yet reported ended by the port.
struct Outstanding {
  OVERLAPPED* record = nullptr;
  HANDLE event = nullptr;
  HANDLE file = nullptr;
  UCHAR pipe = 0;
  // A read, made in whole packets: the caller's buffer and what it asked
  // for, how many kept bytes already stand at its start, and the buffer of
  // whole packets when the caller's is not one.
  bool read = false;
  HANDLE usb = nullptr;  // the interface handle that keeps the rest
  uint8_t* caller = nullptr;
  uint32_t asked = 0;
  uint32_t prefix = 0;
  uint32_t packets = 0;  // bytes the port was asked for
  std::unique_ptr<uint8_t[]> whole;
  uint32_t wholeBytes = 0;  // its size, at least `packets`
};

// False when there is no memory to note it.
bool NoteOutstanding(Outstanding&& transfer);
void DropOutstanding(const OVERLAPPED* record);
const Outstanding* FindOutstanding(const OVERLAPPED* record);
// Whether a transfer is outstanding on the file's pipe.
bool OutstandingOnPipe(HANDLE file, UCHAR pipe);
// A read has ended with status and `bytes` in whole packets: gives the
// caller its part, keeps the rest on the interface, and returns the count the
// record reports. Defined with the WinUSB operations.
uint32_t EndRead(Outstanding& read, DWORD status, uint32_t bytes);
// The records of the transfers on file (on that record only, unless null),
// in the order they were started.
std::vector<OVERLAPPED*> OutstandingOn(HANDLE file, const OVERLAPPED* record);
// How many transfers are outstanding on a file or with an event.
size_t CountOutstanding(HANDLE fileOrEvent);

// The heap blocks handed out and not yet freed. NoteBlock is false when
// there is no memory to note it; DropBlock false for a block not live.
bool NoteBlock(void* block);
bool DropBlock(void* block);

// The platform's hook, asked once.
inline Hook* PlatformHook() {
  static Hook* const hook = TheHook();
  return hook;
}

// One call: recorded when it returns, failed through Fail. Without a hook
// a trace costs next to nothing, so a platform that records nothing pays
// nothing for it.
class Trace {
 public:
  explicit Trace(Op op) : hook_(PlatformHook()) { call.op = op; }
  ~Trace() {
    if (hook_ != nullptr) {
      hook_->End(call);
    }
  }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // At the operation's fault point: true when the hook fails the call,
  // which has then failed as through Fail (the code is in call.error).
  bool Injected() { return hook_ != nullptr && Faulted(true); }
  // The same without touching the last-error code (HeapAlloc).
  bool InjectedQuietly() { return hook_ != nullptr && Faulted(false); }
  // Fails the call: FALSE, with the thread's last-error code set.
  BOOL Fail(DWORD error);
  void Misuse(const char* what);

  Call call;

 private:
  bool Faulted(bool setLastError);

  Hook* hook_;
};

}  // namespace Emulated

#endif  // NORVANE_LINK_SEAM_EMULATED_OBJECTS_H
