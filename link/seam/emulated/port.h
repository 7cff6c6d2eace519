// The port: what a platform without Windows offers below the emulated layer,
// which builds the Windows operations of link/seam.h on it.
//
// The emulated layer owns everything Windows-shaped: handles and their
// kinds, events, the last-error code, the heap, device information sets, the
// overlapped record and the argument checks. A port knows only its devices:
// which interfaces there are, how to open one, its descriptors, and how to
// move bytes. It speaks the seam's values where they stand for facts (a
// speed code, a Windows error code as the outcome of an open or a transfer),
// so that the simulated device's scripts and libusb's results both reach the
// link unchanged.
//
// Nothing here is called from two threads. A port may call back into the
// emulated layer (TransferEnded, Signalled) only from within one of its own
// operations, while the emulated layer is calling it.
#ifndef NORVANE_LINK_SEAM_EMULATED_PORT_H
#define NORVANE_LINK_SEAM_EMULATED_PORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "link/seam/emulated/seam_api.h"

namespace Emulated {

// One interface as the port enumerated it: the path the system hands out
// for it, and whatever the port needs to open it again (its subclass).
class Interface {
 public:
  explicit Interface(std::string interfacePath) : path(std::move(interfacePath)) {}
  virtual ~Interface() = default;
  Interface(const Interface&) = delete;
  Interface& operator=(const Interface&) = delete;

  const std::string path;
};

using Interfaces = std::vector<std::unique_ptr<Interface>>;

// An endpoint of an interface setting, as its USB descriptor gives it.
struct Endpoint {
  uint8_t address = 0;     // bit 7 set for IN
  uint8_t attributes = 0;  // transfer type in bits 1..0 (USBD_PIPE_TYPE's values)
  uint16_t maxPacketSize = 0;
  uint8_t interval = 0;
};

// A bulk transfer as the emulated layer starts it. The record is the
// transfer's identity until the port reports its end; the buffer stays valid
// until then. A read asks for whole packets of the pipe (the emulated layer
// keeps what its caller did not ask for), so the device's packets always fit;
// it ends when full or at a short packet, as a host controller ends it.
struct Transfer {
  OVERLAPPED* record = nullptr;
  HANDLE event = nullptr;  // signalled at its end (by the emulated layer)
  uint8_t pipe = 0;
  bool in = true;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  uint32_t timeoutMs = 0;  // the pipe's PIPE_TRANSFER_TIMEOUT; 0 waits for ever
};

enum class Started {
  Pending,  // under way; its end is reported later
  Ended,    // ended within Submit, and TransferEnded has been called
  Failed,   // not started: nothing will be reported
};

// An open interface: the file CreateFileA made, as the port holds it.
class OpenInterface {
 public:
  OpenInterface() = default;
  virtual ~OpenInterface() = default;
  OpenInterface(const OpenInterface&) = delete;
  OpenInterface& operator=(const OpenInterface&) = delete;

  // WinUSB's DEVICE_SPEED code (1 low, 2 full, 3 high or faster).
  virtual UCHAR Speed() const = 0;
  // The interface descriptor of an alternate setting; false when there is
  // no such setting.
  virtual bool Setting(UCHAR alternate, USB_INTERFACE_DESCRIPTOR& out) const = 0;
  // Endpoint `index` of an alternate setting; false past the last.
  virtual bool EndpointAt(UCHAR alternate, UCHAR index, Endpoint& out) const = 0;
  // True once the device is gone while open: every transfer then fails with
  // ERROR_BAD_COMMAND before anything else is looked at. A port that learns
  // of the removal only from the transfers themselves answers false.
  virtual bool Removed() const { return false; }
  // True when the endpoints of every setting stay as they were at the open
  // for as long as the file is open (a port that read the descriptors once),
  // so that the emulated layer may note them once instead of asking at each
  // transfer. A port whose device may change under an open file says false.
  virtual bool FixedEndpoints() const { return false; }

  // Starts a transfer on one of this interface's bulk pipes, already checked.
  // Never blocks. On Failed, `error` is the Windows code to report.
  virtual Started Submit(const Transfer& transfer, DWORD& error) = 0;
  // Ends every transfer outstanding on pipe, as CancelIoEx would each; may
  // wait for them to end (a synchronous abort).
  virtual void AbortPipe(UCHAR pipe) = 0;
  // Clears a halt of one of this interface's bulk pipes, already checked, at
  // the device too, and resets its data toggle. May wait for the device to
  // answer. 0, or the Windows code of the failure.
  virtual DWORD ResetPipe(UCHAR pipe) = 0;
  // Releases the interface. A port may first wait for what is outstanding
  // on it to end; one that does not leaves it to end later.
  virtual void Close() = 0;
};

class Port {
 public:
  Port() = default;
  virtual ~Port() = default;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // The interfaces of a class (every class when classGuid is null), present
  // ones only when presentOnly, in the order the system lists them. Returns
  // within a bounded time (a port may read descriptors from the devices);
  // 0, or the Windows code of the failure.
  virtual DWORD Enumerate(const GUID* classGuid, bool presentOnly, Interfaces& out) = 0;
  // The present interface of any class that path names, as Enumerate hands
  // paths out; null when there is none.
  virtual std::unique_ptr<Interface> Find(const std::string& path) = 0;
  // Opens an interface for overlapped transfers. Null with the Windows code
  // in `error` when it cannot be opened; a second open of one interface is
  // refused with ERROR_ACCESS_DENIED.
  virtual std::unique_ptr<OpenInterface> Open(const Interface& which, DWORD& error) = 0;

  // Asks the transfer on record to end, as cancelled. Never blocks; the end
  // is reported from a later Wait, Finish, AbortPipe or Close.
  virtual void Cancel(OVERLAPPED* record) = 0;
  // Lets time pass until the transfer on record has ended (a waiting
  // completion query). A port may cancel it first: the link waits only for
  // transfers it has cancelled.
  virtual void Finish(OVERLAPPED* record) = 0;
  // Lets time pass, at most ms (INFINITE: no bound), until event is
  // signalled; called only while it is not. True when it was signalled in
  // time. Blocks at most ms.
  virtual bool Wait(HANDLE event, DWORD ms) = 0;

  // The port's one-line reason why it has no device, "" when it gives none.
  // Valid until the next Enumerate.
  virtual const char* Note() const { return ""; }
  // The port's next one-line message for the person at the host, oldest
  // first, each given once; null when there is none. Valid until the next
  // call. Never blocks.
  virtual const char* NextMessage() { return nullptr; }
};

// The platform's port, defined by the platform folder (as is its hook,
// hook.h).
Port& ThePort();

// Reported by the port for every transfer it started: the record gets the
// status and byte count, and the event is signalled.
void TransferEnded(OVERLAPPED* record, DWORD status, uint32_t bytes);
// Whether an event is live and signalled, for a port's Wait.
bool Signalled(HANDLE event);

}  // namespace Emulated

#endif  // NORVANE_LINK_SEAM_EMULATED_PORT_H
