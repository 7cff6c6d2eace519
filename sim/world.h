// The simulated system around the devices: which interfaces are present,
// the virtual clock, every platform call made (with its arguments), faults to
// inject into any call, the live handles, events and heap blocks, and the
// transfers outstanding. One world per process; tests reset it.
#ifndef NORVANE_SIM_WORLD_H
#define NORVANE_SIM_WORLD_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/device.h"

namespace Sim {

// Every platform operation the stand-in offers.
enum class Op : uint8_t {
  GetClassDevs,
  EnumInterfaces,
  DetailSize,   // the detail query without a record: asks the size
  DetailFetch,  // the detail query with a record
  DestroyInfoList,
  HeapAlloc,
  HeapFree,
  CreateEvent,
  CreateFile,
  CloseHandle,
  WinUsbInitialize,
  WinUsbFree,
  QueryDeviceInformation,
  QueryInterfaceSettings,
  QueryPipe,
  SetPipePolicy,
  ReadPipe,
  WritePipe,
  GetOverlappedResult,
  CancelIo,
  AbortPipe,
  ResetPipe,
  Wait,
  kCount,
};

const char* OpName(Op op);

// One platform call as the module made it. Fields not used by an op stay 0.
struct Call {
  Op op;
  Guid guid{};            // GetClassDevs, EnumInterfaces
  uint32_t flags = 0;     // GetClassDevs flags; CreateFile flags and attributes;
                          // GetOverlappedResult: 1 when waiting
  uint32_t index = 0;     // EnumInterfaces member; QueryPipe pipe index;
                          // QueryDeviceInformation information type
  uint32_t size = 0;      // cbSize of the record passed in
  uint32_t length = 0;    // buffer, transfer or policy value length; Wait
                          // milliseconds; HeapAlloc bytes
  uint32_t access = 0;    // CreateFile
  uint32_t share = 0;     // CreateFile
  uint32_t creation = 0;  // CreateFile
  uint8_t pipe = 0;       // SetPipePolicy, ReadPipe, WritePipe, AbortPipe, ResetPipe
  uint32_t policy = 0;    // SetPipePolicy type
  uint32_t value = 0;     // SetPipePolicy 4-byte value
  std::string path;       // CreateFile
  bool ok = true;         // outcome
  uint32_t error = 0;     // last-error code set by a failure
};

enum class HandleKind : uint8_t { InfoSet, File, WinUsb, Event };

// A live handle as the world sees it; the platform's stand-in keeps the
// handles themselves and tells the world of each made and released.
struct Handle {
  HandleKind kind = HandleKind::InfoSet;
  size_t device = 0;   // File, WinUsb
  uintptr_t file = 0;  // WinUsb: the file it was made on
};

struct Transfer {
  void* overlapped = nullptr;  // the record: the transfer's identity
  uintptr_t event = 0;         // signalled at its end
  size_t device = 0;
  bool in = true;
  uint8_t pipe = 0;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  InTransfer read;          // in: the part of the device's it waits for
  OutTransfer write;        // out: how the device takes it
  bool fromQueue = false;   // in: read was taken from the device's queue
  bool waiting = false;     // in: the device has nothing queued for it yet
  uint32_t got = 0;         // in: bytes of earlier parts already in the buffer
  uint64_t completeAt = 0;  // virtual ms; kNever while it waits for ever
  bool afterWait = false;   // completes when a wait on its event times out
  bool cancelRequested = false;
  bool cancelFailed = false;  // a cancellation or abort of it was made to fail
  uint32_t endError = 0;      // non-zero: ends with this error (device gone)
};

constexpr uint64_t kNever = ~static_cast<uint64_t>(0);

class World {
 public:
  // Interfaces of the system in enumeration order; those present and of the
  // class asked for are enumerated.
  std::vector<Device> devices;

  // Virtual milliseconds since the world was reset. With realTime, waits
  // also sleep (the simulation variant for people; tests never set it), and
  // the clock keeps up with real time between calls too (RunEvents).
  uint64_t nowMs = 0;
  bool realTime = false;
  // The scenario's clock: nowMs when it was applied is its 0, and the real
  // moment it was.
  uint64_t scenarioStartMs = 0;
  std::chrono::steady_clock::time_point realStart{};

  std::vector<Call> calls;
  bool recordCalls = true;  // long runs (fuzzing, endurance) turn it off
  // Misuses of the platform that Windows would punish (a transfer started
  // while another is outstanding on its record, a handle closed twice, ...).
  std::vector<std::string> violations;

  std::map<uintptr_t, Handle> handles;
  std::map<void*, size_t> heapBlocks;  // live blocks and their sizes
  std::vector<Transfer> transfers;     // outstanding

  // Empties the world, as a restarted system, and then calls onReset.
  void Reset();
  // Set by the platform's stand-in, which drops every handle, block and
  // transfer it held; kept across resets.
  std::function<void()> onReset;

  // The `skip`+1-th next call of op fails with error (0 picks the op's usual
  // code). Several may be armed at once.
  void FailNext(Op op, uint32_t error = 0, uint32_t skip = 0);
  // Consumes an armed fault for this call of op, if any.
  bool TakeFault(Op op, uint32_t& error);

  size_t LiveHandles() const;  // all kinds, events included
  size_t LiveHandles(HandleKind kind) const;
  size_t LiveEvents() const { return LiveHandles(HandleKind::Event); }
  size_t LiveHeapBlocks() const { return heapBlocks.size(); }
  size_t Outstanding() const { return transfers.size(); }

  size_t CountCalls(Op op) const;
  // Calls of op in order.
  std::vector<Call> CallsOf(Op op) const;

  Handle* Find(uintptr_t handle, HandleKind kind);

  // Advances the clock, sleeping when realTime; the devices' timed events
  // happen as the clock passes them.
  void Advance(uint64_t ms);

  // Removes device i as a cable pulled would: it is no longer enumerated or
  // openable, and its outstanding transfers end with ERROR_BAD_COMMAND.
  void Unplug(size_t i);
  // Plugs device i back in, as a fresh device: enumerated and openable
  // again, nothing queued or halted; a file opened before stays dead.
  void Replug(size_t i);

  // Starts the scenario's clock now, and the devices' plans of events.
  void StartScenarioClock();
  // Makes the devices' planned events happen whose time has come (with
  // realTime, the clock first catches up with real time), and the unplugs
  // whose mark the device's queue has reached with nothing before it still
  // on its way. Called as the clock runs and by the platform's stand-in as
  // the host turns to the devices (a look for them, an open, a transfer, a
  // wait); not for a read the host serves from what it holds already, so
  // that a reply that has gone out arrives whole.
  void RunEvents();
  // When the next timed event of any device comes; kNever when none waits.
  uint64_t NextEventAt() const;

 private:
  struct Fault {
    Op op;
    uint32_t skip;
    uint32_t error;
  };
  std::vector<Fault> faults_;

  // Moves the clock on to `to`, if that is later, sleeping when realTime.
  void Pass(uint64_t to);
  // Whether device i's queue has reached its unplug mark.
  bool MarkReached(size_t i) const;
};

World& TheWorld();

}  // namespace Sim

#endif  // NORVANE_SIM_WORLD_H
