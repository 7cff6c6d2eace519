// The WinUSB operations over an open interface of the port, and the
// overlapped record of each transfer: marked pending when the transfer call
// is made, given the status and byte count in Internal and InternalHigh when
// the transfer ends, its event reset as the transfer starts and signalled at
// its end. Reads are made in whole packets, and what the caller did not ask
// for is kept for the next read, as WinUSB's default pipe policy does.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "link/seam/emulated/objects.h"

using Emulated::Kept;
using Emulated::Kind;
using Emulated::kStatusPending;
using Emulated::Object;
using Emulated::Op;
using Emulated::OpenInterface;
using Emulated::Trace;

namespace {

// The bulk pipe with this id in setting 0, IN or OUT as `in` says; false when
// the interface has none. From the endpoints noted at WinUsb_Initialize when
// the port's cannot change, else from the port.
bool FindBulkPipe(const Object& usb, UCHAR pipe, bool in, Emulated::Endpoint& found) {
  const auto matches = [pipe, in](const Emulated::Endpoint& endpoint) {
    return endpoint.address == pipe && (endpoint.attributes & 0x03) == UsbdPipeTypeBulk &&
           ((pipe & 0x80) != 0) == in;
  };
  if (usb.endpointsNoted) {
    for (const Emulated::Endpoint& endpoint : usb.endpoints) {
      if (matches(endpoint)) {
        found = endpoint;
        return true;
      }
    }
    return false;
  }
  Emulated::Endpoint endpoint;
  for (unsigned i = 0;
       i <= 0xFF && usb.fileInterface->EndpointAt(0, static_cast<UCHAR>(i), endpoint); ++i) {
    if (matches(endpoint)) {
      found = endpoint;
      return true;
    }
  }
  return false;
}

bool HasBulkPipe(const Object& usb, UCHAR pipe, bool in) {
  Emulated::Endpoint endpoint;
  return FindBulkPipe(usb, pipe, in, endpoint);
}

// wMaxPacketSize without the bits that only isochronous and interrupt pipes
// use; a descriptor's 0 counts as 1, so that every read still asks for
// something.
uint32_t PacketSize(const Emulated::Endpoint& endpoint) {
  const uint32_t size = endpoint.maxPacketSize & 0x7FFu;
  return size > 0 ? size : 1;
}

Kept* KeptOn(Object& usb, UCHAR pipe) {
  for (Kept& k : usb.kept) {
    if (k.pipe == pipe) {
      return &k;
    }
  }
  return nullptr;
}

// Moves the first n kept bytes of the pipe to out. An entry stays when
// emptied, so that its storage serves the pipe's next packets.
void TakeKept(Kept& kept, uint8_t* out, size_t n) {
  if (n > 0) {
    std::memcpy(out, kept.bytes.data() + kept.from, n);
    kept.from += n;
  }
}

void DropKept(Object& usb, UCHAR pipe) {
  if (Kept* kept = KeptOn(usb, pipe)) {
    kept->bytes.clear();
    kept->from = 0;
  }
}

// Keeps the rest of a read's last packet for the next read on the pipe,
// after what is kept already.
void Keep(Object& usb, UCHAR pipe, const uint8_t* bytes, size_t n, bool endsShort) {
  try {
    Kept* kept = KeptOn(usb, pipe);
    if (kept == nullptr) {
      usb.kept.emplace_back();
      kept = &usb.kept.back();
      kept->pipe = pipe;
    }
    kept->bytes.erase(kept->bytes.begin(),
                      kept->bytes.begin() + static_cast<std::ptrdiff_t>(kept->from));
    kept->from = 0;
    kept->bytes.insert(kept->bytes.end(), bytes, bytes + n);
    kept->endsShort = endsShort;
  } catch (const std::bad_alloc&) {
    // Without memory the rest is lost, as a flushed pipe's would be.
    DropKept(usb, pipe);
  }
}

// A buffer of at least n bytes for a read's whole packets: the interface's
// spare one when it is large enough, else a new one.
bool WholeBuffer(Object& usb, uint32_t n, Emulated::Outstanding& read) {
  if (usb.spare != nullptr && usb.spareBytes >= n) {
    read.whole = std::move(usb.spare);
    read.wholeBytes = usb.spareBytes;
    usb.spareBytes = 0;
    return true;
  }
  read.whole.reset(new (std::nothrow) uint8_t[n]);
  read.wholeBytes = read.whole != nullptr ? n : 0;
  return read.whole != nullptr;
}

// The interface handle a WinUSB call is made on, with the interface behind
// it; null, the call failed, when either is gone.
Object* UsbHandle(Trace& trace, WINUSB_INTERFACE_HANDLE handle) {
  Object* usb = Emulated::FindObject(handle, Kind::WinUsb);
  if (usb == nullptr || usb->fileInterface == nullptr) {
    trace.Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return usb;
}

// The same after the call's fault point, where most calls begin.
Object* CallOn(Trace& trace, WINUSB_INTERFACE_HANDLE handle) {
  return trace.Injected() ? nullptr : UsbHandle(trace, handle);
}

// The call's fault point. The system marks the record pending before it
// tries to start the transfer; a call that then fails at once leaves it so,
// and no event will ever be set for it. True when a fault was injected.
bool FaultedAtStart(Trace& trace, LPOVERLAPPED overlapped) {
  if (overlapped != nullptr) {
    overlapped->Internal = kStatusPending;
  }
  if (!trace.Injected()) {
    return false;
  }
  // No system reports a transfer pending that it never started: a fault
  // made to say so leaves the record complete, so nothing waits on it.
  if (overlapped != nullptr && trace.call.error == ERROR_IO_PENDING) {
    overlapped->Internal = ERROR_SUCCESS;
  }
  return true;
}

// The interface handle of a transfer the call may start: a live interface
// with this bulk pipe, a buffer, and a record no other transfer uses. Null,
// the call failed, otherwise.
Object* TransferHandle(Trace& trace, WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer,
                       ULONG length, LPOVERLAPPED overlapped, bool in,
                       Emulated::Endpoint& endpoint) {
  Object* usb = UsbHandle(trace, handle);
  if (usb == nullptr) {
    return nullptr;
  }
  if (overlapped == nullptr) {
    trace.Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (usb->fileInterface->Removed()) {
    trace.Fail(ERROR_BAD_COMMAND);
    return nullptr;
  }
  if (!FindBulkPipe(*usb, pipe, in, endpoint) || (buffer == nullptr && length > 0)) {
    trace.Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (Emulated::FindOutstanding(overlapped) != nullptr) {
    trace.Misuse(in ? "ReadPipe: record still in use by another transfer"
                    : "WritePipe: record still in use by another transfer");
    trace.Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return usb;
}

// The record goes pending and its event unset; the event, null when the
// record names none that is live.
Object* MarkPending(Trace& trace, LPOVERLAPPED overlapped, bool in) {
  Object* signal = Emulated::FindObject(overlapped->hEvent, Kind::Event);
  if (signal == nullptr) {
    trace.Misuse(in ? "ReadPipe: record has no live event" : "WritePipe: record has no live event");
  } else {
    signal->signalled = false;
  }
  overlapped->Internal = kStatusPending;
  overlapped->InternalHigh = 0;
  return signal;
}

// A read the bytes the last packet left can serve whole: it ends within
// the call, with no USB transfer. False when they cannot.
bool ServedFromKept(Kept* kept, PUCHAR buffer, ULONG length, LPOVERLAPPED overlapped,
                    Object* signal, PULONG transferred) {
  if (kept == nullptr || kept->Size() == 0 || (kept->Size() < length && !kept->endsShort)) {
    return false;
  }
  const auto n = static_cast<uint32_t>(std::min<size_t>(kept->Size(), length));
  TakeKept(*kept, buffer, n);
  overlapped->Internal = ERROR_SUCCESS;
  overlapped->InternalHigh = n;
  if (signal != nullptr) {
    signal->signalled = true;
  }
  if (transferred != nullptr) {
    *transferred = n;
  }
  return true;
}

// A read in whole packets: the kept bytes start it, and the port is asked
// for whole packets to bring the rest, into the caller's buffer when that
// is a whole number of them, else into a buffer of whole packets. The
// error to fail the call with, ERROR_SUCCESS when it may go on.
DWORD PlanRead(Object& usb, Kept* kept, WINUSB_INTERFACE_HANDLE handle,
               const Emulated::Endpoint& endpoint, Emulated::Transfer& transfer,
               Emulated::Outstanding& noted) {
  const auto prefix = static_cast<uint32_t>(kept != nullptr ? kept->Size() : 0);
  const uint64_t want = transfer.length - prefix;
  const uint64_t packet = PacketSize(endpoint);
  const uint64_t packets = want == 0 ? packet : (want + packet - 1) / packet * packet;
  if (packets > 0xFFFFFFFFu) {
    return ERROR_INVALID_PARAMETER;
  }
  if (packets != want && !WholeBuffer(usb, static_cast<uint32_t>(packets), noted)) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (kept != nullptr) {
    TakeKept(*kept, transfer.buffer, prefix);
  }
  noted.read = true;
  noted.usb = handle;
  noted.caller = transfer.buffer;
  noted.asked = transfer.length;
  noted.prefix = prefix;
  noted.packets = static_cast<uint32_t>(packets);
  transfer.buffer = noted.whole != nullptr ? noted.whole.get() : transfer.buffer + prefix;
  transfer.length = noted.packets;
  return ERROR_SUCCESS;
}

// Hands the transfer to the port and reports what the call says: pending,
// failed, or ended within it.
BOOL Submit(Trace& trace, OpenInterface& opened, const Emulated::Transfer& transfer,
            PULONG transferred) {
  OVERLAPPED* overlapped = transfer.record;
  Emulated::Started started = Emulated::Started::Failed;
  DWORD error = ERROR_SUCCESS;
  try {
    started = opened.Submit(transfer, error);
  } catch (const std::exception& e) {
    started = Emulated::Started::Failed;
    error = Emulated::ErrorOfException(e);
  }
  switch (started) {
    case Emulated::Started::Pending:
      return trace.Fail(ERROR_IO_PENDING);
    case Emulated::Started::Failed:
      Emulated::DropOutstanding(overlapped);
      return trace.Fail(error);
    case Emulated::Started::Ended:
      break;
  }
  if (overlapped->Internal != ERROR_SUCCESS) {
    // A transfer that fails within the call is reported by the call alone:
    // the record stays marked pending and its event is not set.
    const auto failure = static_cast<DWORD>(overlapped->Internal);
    if (failure != ERROR_IO_PENDING) {
      overlapped->Internal = kStatusPending;
      overlapped->InternalHigh = 0;
      if (Object* again = Emulated::FindObject(transfer.event, Kind::Event)) {
        again->signalled = false;
      }
    }
    return trace.Fail(failure);
  }
  if (transferred != nullptr) {
    *transferred = static_cast<ULONG>(overlapped->InternalHigh);
  }
  return TRUE;
}

BOOL StartTransfer(Trace& trace, WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer,
                   ULONG length, PULONG transferred, LPOVERLAPPED overlapped, bool in) {
  trace.call.pipe = pipe;
  trace.call.length = length;
  if (FaultedAtStart(trace, overlapped)) {
    return FALSE;
  }
  Emulated::Endpoint endpoint;
  Object* usb = TransferHandle(trace, handle, pipe, buffer, length, overlapped, in, endpoint);
  if (usb == nullptr) {
    return FALSE;
  }
  Object* signal = MarkPending(trace, overlapped, in);
  Kept* kept = in ? KeptOn(*usb, pipe) : nullptr;
  if (in && ServedFromKept(kept, buffer, length, overlapped, signal, transferred)) {
    return TRUE;
  }
  Emulated::Transfer transfer;
  transfer.record = overlapped;
  transfer.event = overlapped->hEvent;
  transfer.pipe = pipe;
  transfer.in = in;
  transfer.buffer = buffer;
  transfer.length = length;
  transfer.timeoutMs = usb->timeoutMs[pipe];
  Emulated::Outstanding noted;
  noted.record = overlapped;
  noted.event = overlapped->hEvent;
  noted.file = usb->file;
  noted.pipe = pipe;
  if (in) {
    const DWORD refused = PlanRead(*usb, kept, handle, endpoint, transfer, noted);
    if (refused != ERROR_SUCCESS) {
      return trace.Fail(refused);
    }
  }
  if (!Emulated::NoteOutstanding(std::move(noted))) {
    return trace.Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  return Submit(trace, *usb->fileInterface, transfer, transferred);
}

}  // namespace

BOOL WinUsb_Initialize(HANDLE file, PWINUSB_INTERFACE_HANDLE handle) {
  Trace trace(Op::WinUsbInitialize);
  if (trace.Injected()) {
    return FALSE;
  }
  const Object* opened = Emulated::FindObject(file, Kind::File);
  if (opened == nullptr) {
    return trace.Fail(ERROR_INVALID_HANDLE);
  }
  if ((opened->flags & FILE_FLAG_OVERLAPPED) == 0 || handle == nullptr) {
    return trace.Fail(ERROR_INVALID_PARAMETER);
  }
  Object usb(Kind::WinUsb);
  usb.file = file;
  usb.fileInterface = opened->opened.get();
  // Made now, so that the usual reads allocate nothing: were a read to run
  // out of memory it would fail before the device was asked, and leave the
  // device's reply for the next exchange. Whole packets for reads of up to
  // 16 KiB, and room on each bulk IN pipe for the rest of one packet.
  constexpr uint32_t kSpareBytes = 16384 + 2048;
  usb.spare.reset(new (std::nothrow) uint8_t[kSpareBytes]);
  if (usb.spare == nullptr) {
    return trace.Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  usb.spareBytes = kSpareBytes;
  try {
    const bool fixed = usb.fileInterface->FixedEndpoints();
    Emulated::Endpoint endpoint;
    for (unsigned i = 0;
         i <= 0xFF && usb.fileInterface->EndpointAt(0, static_cast<UCHAR>(i), endpoint); ++i) {
      if (fixed) {
        usb.endpoints.push_back(endpoint);
      }
      if ((endpoint.attributes & 0x03) == UsbdPipeTypeBulk && (endpoint.address & 0x80) != 0) {
        Kept kept;
        kept.pipe = endpoint.address;
        kept.bytes.reserve(PacketSize(endpoint));
        usb.kept.push_back(std::move(kept));
      }
    }
    usb.endpointsNoted = fixed;
  } catch (const std::bad_alloc&) {
    return trace.Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  HANDLE made = Emulated::AddObject(std::move(usb));
  if (made == nullptr) {
    return trace.Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  *handle = made;
  return TRUE;
}

BOOL WinUsb_Free(WINUSB_INTERFACE_HANDLE handle) {
  Trace trace(Op::WinUsbFree);
  if (Emulated::FindObject(handle, Kind::WinUsb) == nullptr) {
    trace.Misuse("WinUsb_Free: not a live interface handle");
    return trace.Fail(ERROR_INVALID_HANDLE);
  }
  Emulated::RemoveObject(handle);
  return TRUE;
}

BOOL WinUsb_QueryDeviceInformation(WINUSB_INTERFACE_HANDLE handle, ULONG type, PULONG length,
                                   PVOID buffer) {
  Trace trace(Op::QueryDeviceInformation);
  trace.call.index = type;
  trace.call.length = length != nullptr ? *length : 0;
  const Object* usb = CallOn(trace, handle);
  if (usb == nullptr) {
    return FALSE;
  }
  const OpenInterface* opened = usb->fileInterface;
  if (type != DEVICE_SPEED || length == nullptr || buffer == nullptr) {
    return trace.Fail(ERROR_INVALID_PARAMETER);
  }
  if (*length < 1) {
    return trace.Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  *static_cast<UCHAR*>(buffer) = opened->Speed();
  *length = 1;
  return TRUE;
}

BOOL WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE handle, UCHAR alternate,
                                   PUSB_INTERFACE_DESCRIPTOR descriptor) {
  Trace trace(Op::QueryInterfaceSettings);
  trace.call.index = alternate;
  const Object* usb = CallOn(trace, handle);
  if (usb == nullptr) {
    return FALSE;
  }
  const OpenInterface* opened = usb->fileInterface;
  USB_INTERFACE_DESCRIPTOR setting = {};
  if (!opened->Setting(alternate, setting)) {
    return trace.Fail(ERROR_NO_MORE_ITEMS);
  }
  if (descriptor == nullptr) {
    return trace.Fail(ERROR_INVALID_PARAMETER);
  }
  *descriptor = setting;
  return TRUE;
}

BOOL WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR alternate, UCHAR index,
                      PWINUSB_PIPE_INFORMATION info) {
  Trace trace(Op::QueryPipe);
  trace.call.index = index;
  const Object* usb = CallOn(trace, handle);
  if (usb == nullptr) {
    return FALSE;
  }
  const OpenInterface* opened = usb->fileInterface;
  Emulated::Endpoint endpoint;
  if (!opened->EndpointAt(alternate, index, endpoint)) {
    return trace.Fail(ERROR_NO_MORE_ITEMS);
  }
  if (info == nullptr) {
    return trace.Fail(ERROR_INVALID_PARAMETER);
  }
  info->PipeType = static_cast<USBD_PIPE_TYPE>(endpoint.attributes & 0x03);
  info->PipeId = endpoint.address;
  info->MaximumPacketSize = endpoint.maxPacketSize;
  info->Interval = endpoint.interval;
  return TRUE;
}

BOOL WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, ULONG type, ULONG length,
                          PVOID value) {
  Trace trace(Op::SetPipePolicy);
  trace.call.pipe = pipe;
  trace.call.policy = type;
  trace.call.length = length;
  if (length == 4 && value != nullptr) {
    std::memcpy(&trace.call.value, value, 4);
  }
  Object* usb = CallOn(trace, handle);
  if (usb == nullptr) {
    return FALSE;
  }
  // The pipe time-out is the one policy emulated.
  if (!HasBulkPipe(*usb, pipe, (pipe & 0x80) != 0) || type != PIPE_TRANSFER_TIMEOUT ||
      length != 4 || value == nullptr) {
    return trace.Fail(ERROR_INVALID_PARAMETER);
  }
  usb->timeoutMs[pipe] = trace.call.value;
  return TRUE;
}

BOOL WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length,
                     PULONG transferred, LPOVERLAPPED overlapped) {
  Trace trace(Op::ReadPipe);
  return StartTransfer(trace, handle, pipe, buffer, length, transferred, overlapped, true);
}

BOOL WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length,
                      PULONG transferred, LPOVERLAPPED overlapped) {
  Trace trace(Op::WritePipe);
  return StartTransfer(trace, handle, pipe, buffer, length, transferred, overlapped, false);
}

BOOL WinUsb_GetOverlappedResult(WINUSB_INTERFACE_HANDLE handle, LPOVERLAPPED overlapped,
                                LPDWORD transferred, BOOL wait) {
  Trace trace(Op::GetOverlappedResult);
  trace.call.flags = wait ? 1 : 0;
  const bool known = Emulated::FindObject(handle, Kind::WinUsb) != nullptr && overlapped != nullptr;
  const bool outstanding = known && Emulated::FindOutstanding(overlapped) != nullptr;
  // A waiting query returns only once the transfer has ended, even when it
  // then reports a failure of its own.
  if (outstanding && wait) {
    Emulated::ThePort().Finish(overlapped);
  } else if (known && wait && overlapped->Internal == kStatusPending) {
    trace.Misuse("WinUsb_GetOverlappedResult: waits on a record no transfer will complete");
  }
  if (trace.Injected()) {
    return FALSE;
  }
  if (!known) {
    return trace.Fail(ERROR_INVALID_HANDLE);
  }
  if (outstanding && !wait) {
    return trace.Fail(ERROR_IO_INCOMPLETE);
  }
  if (overlapped->Internal == kStatusPending) {
    return trace.Fail(ERROR_IO_INCOMPLETE);
  }
  if (transferred != nullptr) {
    *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  }
  if (overlapped->Internal != ERROR_SUCCESS) {
    return trace.Fail(static_cast<DWORD>(overlapped->Internal));
  }
  return TRUE;
}

uint32_t Emulated::EndRead(Outstanding& read, DWORD status, uint32_t bytes) {
  Object* usb = FindObject(read.usb, Kind::WinUsb);
  uint32_t count = 0;
  if (status != ERROR_OPERATION_ABORTED) {
    const uint32_t got = std::min(bytes, read.packets);
    const uint32_t take = std::min(got, read.asked - read.prefix);
    if (read.whole != nullptr && take > 0) {
      std::memcpy(read.caller + read.prefix, read.whole.get(), take);
    }
    if (usb != nullptr && status == ERROR_SUCCESS && got > take) {
      Keep(*usb, read.pipe, read.whole.get() + take, got - take, got < read.packets);
    }
    count = read.prefix + take;
  }
  // The buffer serves the interface's next read.
  if (usb != nullptr && read.whole != nullptr && read.wholeBytes > usb->spareBytes) {
    usb->spare = std::move(read.whole);
    usb->spareBytes = read.wholeBytes;
  }
  return count;
}

BOOL WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) {
  Trace trace(Op::AbortPipe);
  trace.call.pipe = pipe;
  trace.call.handle = handle;
  const Object* usb = CallOn(trace, handle);
  if (usb == nullptr) {
    return FALSE;
  }
  usb->fileInterface->AbortPipe(pipe);
  return TRUE;
}

BOOL WinUsb_ResetPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) {
  Trace trace(Op::ResetPipe);
  trace.call.pipe = pipe;
  trace.call.handle = handle;
  Object* usb = CallOn(trace, handle);
  if (usb == nullptr) {
    return FALSE;
  }
  OpenInterface* opened = usb->fileInterface;
  if (!HasBulkPipe(*usb, pipe, (pipe & 0x80) != 0)) {
    return trace.Fail(ERROR_INVALID_PARAMETER);
  }
  if (Emulated::OutstandingOnPipe(usb->file, pipe)) {
    trace.Misuse("WinUsb_ResetPipe: a transfer is outstanding on the pipe");
  }
  DropKept(*usb, pipe);
  if (opened->Removed()) {
    return trace.Fail(ERROR_BAD_COMMAND);
  }
  const DWORD error = opened->ResetPipe(pipe);
  return error == ERROR_SUCCESS ? TRUE : trace.Fail(error);
}
