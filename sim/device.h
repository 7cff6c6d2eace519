// A simulated Norvane device: what it presents to the host (path, speed,
// pipes) and how its bulk pipes behave, transfer by transfer.
//
// Platform-neutral on purpose: no Windows types. Platform stand-ins (the
// seam's sim backend, the Windows DLL stand-ins) translate their calls into
// this model.
#ifndef NORVANE_SIM_DEVICE_H
#define NORVANE_SIM_DEVICE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wire/wire.h"

namespace Sim {

using Guid = std::array<uint8_t, 16>;  // in Windows' GUID memory layout

// Wire::kInterfaceClass.
extern const Guid kNorvaneClass;

enum class PipeType : uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct Pipe {
  PipeType type;
  uint8_t id;
  uint16_t maxPacketSize = 512;
  uint8_t interval = 0;
};

// How one host transfer ends.
enum class Timing : uint8_t {
  AtOnce,            // the transfer call itself completes it
  Pending,           // pending, completes delayMs after the transfer started
  AfterWaitGivesUp,  // pending; completes just after the host's wait times out
  Never,             // pending until cancelled
  Fail,              // fails with `error`: at once, or after delayMs if non-zero
};

// The bytes of a part: its own, or a stretch of bytes that it shares and
// that nobody changes any more (a rule's prepared signal, of which every
// data block is a prefix), so that a reply costs no copy of them. A part
// keeps what it shares alive: it stays whole however long it waits in a
// queue or in a pending read, whatever becomes of the rule, the scenario or
// the device that made it. Read-only; new bytes come by assignment.
class PartBytes {
 public:
  using Shared = std::shared_ptr<const std::vector<uint8_t>>;

  PartBytes() = default;
  explicit PartBytes(std::vector<uint8_t> own) : own_(std::move(own)) {}
  // `length` bytes of `shared` from `from` on, as far as it holds them.
  PartBytes(Shared shared, size_t from, size_t length);
  PartBytes& operator=(std::vector<uint8_t> own) {
    own_ = std::move(own);
    shared_.reset();
    size_ = 0;
    return *this;
  }

  const uint8_t* data() const { return shared_ ? shared_.get() : own_.data(); }
  size_t size() const { return shared_ ? size_ : own_.size(); }
  bool empty() const { return size() == 0; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }
  uint8_t operator[](size_t i) const { return data()[i]; }
  bool shared() const { return shared_ != nullptr; }

  // The first `n` bytes are kept (all of them when there are fewer).
  void KeepFront(size_t n);
  // The bytes from `at` on, taken from `bytes` without copying them: own
  // bytes become shared by what is left.
  static PartBytes Rest(PartBytes&& bytes, size_t at);

  // A copy, for whoever wants the bytes as a vector.
  operator std::vector<uint8_t>() const { return std::vector<uint8_t>(begin(), end()); }

 private:
  std::vector<uint8_t> own_;
  // Null for own bytes; else points at the first byte of the stretch,
  // owning the whole shared vector.
  std::shared_ptr<const uint8_t> shared_;
  size_t size_ = 0;  // of the shared stretch
};

// One part of what the device sends on its bulk IN pipe. Its bytes go out as
// packets of the pipe's maximum packet size: full ones, then a short one
// unless they are a whole number of packets; an empty part is a zero-length
// packet. A read takes packets until it is full or a short packet ends it,
// so it may run on into the next part; what the read had no room for stays
// for the next read. The part is due delayMs after the read reached it.
struct InTransfer {
  PartBytes bytes;
  Timing timing = Timing::Pending;
  uint32_t delayMs = 0;
  uint32_t error = 0;     // for Timing::Fail
  bool vanishes = false;  // the device is unplugged when this part is sent
  bool zlp = false;       // a zero-length packet follows the bytes
  bool stall = false;     // instead of sending, the device halts its pipe
  // Not a part but a mark in the queue: the device is unplugged once every
  // part before it has gone out (sim/world.h, World::RunEvents).
  bool unplug = false;
};

// How the device takes one bulk OUT transfer.
struct OutTransfer {
  Timing timing = Timing::Pending;
  uint32_t delayMs = 0;
  int64_t takes = -1;  // bytes the device accepts; -1 for all offered
  uint32_t error = 0;  // for Timing::Fail
};

// A planned unplug or replug of the device, and when it comes: after the
// n-th command block the device takes since the event before (or the
// load), t ms after that event, or at t ms on the scenario's clock.
struct DeviceEvent {
  enum Kind : uint8_t { Unplug, Replug } kind = Unplug;
  enum Trigger : uint8_t { AfterBlocks, AfterMs, AtMs } trigger = AfterMs;
  uint64_t value = 0;
};

struct WrittenBlock {
  std::vector<uint8_t> bytes;  // what the device took
  uint32_t offered;            // what the host offered
};

class Device {
 public:
  Device();
  explicit Device(std::string devicePath);

  // Presentation.
  std::string path;
  Guid interfaceClass;
  uint8_t speed = 3;  // high speed
  std::vector<Pipe> pipes;
  bool present = true;
  bool refuseOpen = false;   // CreateFile on it fails
  uint32_t refuseError = 5;  // with this code (access denied)
  bool unplugged = false;    // removed while open: transfers fail
  // Counts the times it was plugged back in: a file opened before tells
  // itself apart from the device as it is now, and stays dead.
  uint32_t incarnation = 0;
  // Pipes the device has halted (a stall): every transfer on one fails until
  // the host resets the pipe, across closing and opening the file.
  std::vector<uint8_t> halted;

  // Bulk IN: transfers waiting to be read, in order. An empty queue is a
  // silent device: a read pends until it is cancelled.
  std::deque<InTransfer> in;
  // Bulk OUT: how the next writes are taken; when empty, writeDefault.
  std::deque<OutTransfer> out;
  OutTransfer writeDefault;
  // Every write the device completed, byte for byte, while keepWritten is
  // set. A long-running simulation turns it off: the record would only grow.
  std::vector<WrittenBlock> written;
  bool keepWritten = true;
  // Called for each write the device completed (the device's firmware):
  // typically queues the reply to a command block.
  std::function<void(Device&, const std::vector<uint8_t>&)> onWrite;
  // Called as a write starts, with the bytes offered (the firmware reading
  // them before it takes them): may change how this write is taken.
  std::function<void(Device&, const uint8_t*, size_t, OutTransfer&)> onWriteStart;
  // Called when the host opens (true) or closes (false) a file on it.
  std::function<void(Device&, bool)> onFile;
  // Called when the device is unplugged (false) or plugged back in (true).
  std::function<void(Device&, bool)> onPlug;

  // The planned unplugs and replugs, in order; each is watched for once the
  // one before it has happened (World::RunEvents).
  std::vector<DeviceEvent> events;
  size_t nextEvent = 0;
  uint64_t eventBaseMs = 0;       // when the last event happened (or the load)
  uint64_t blocksSinceEvent = 0;  // command blocks taken since then
  bool unplugQueued = false;      // the unplug mark is in `in`
  // Counts a command block the device took; true when the next event is an
  // unplug that waits for this many blocks and its mark is not queued yet.
  bool TookBlock();

  // Scripting helpers.
  void Send(std::vector<uint8_t> bytes, Timing timing = Timing::Pending, uint32_t delayMs = 0);
  void SendWords(const std::vector<uint32_t>& words, Timing timing = Timing::Pending,
                 uint32_t delayMs = 0);
  // A response: header with N = 1 + body.size() in bits 31..16, then body.
  void SendResponse(const std::vector<uint32_t>& body, Timing timing = Timing::Pending);
  void SendFailure(uint32_t error, uint32_t delayMs = 0);
  void Silence();  // the next read gets nothing until it is cancelled
  void Stall();    // the IN pipe halts when a read reaches this part

  bool Halted(uint8_t pipe) const;
  bool InHalted() const;  // any IN pipe
  void Halt(uint8_t pipe);
  void ClearHalt(uint8_t pipe);
  // The size of the packets on a pipe: bits 10..0 of its maximum packet
  // size, as a host reads wMaxPacketSize; 0 counts as 1.
  uint32_t PacketSize(uint8_t pipe) const;

  uint32_t openFiles = 0;  // maintained by the platform stand-in
};

// A device with the usual layout: bulk IN 0x81, bulk OUT 0x02.
Device NorvaneDevice(std::string path = std::string("\\\\?\\usb#vid_0000&pid_0000#sim0#") +
                                        Wire::kInterfaceClassText);

std::vector<uint8_t> WordBytes(const std::vector<uint32_t>& words);
std::vector<uint8_t> ValueBytes(const std::vector<int16_t>& values);

}  // namespace Sim

#endif  // NORVANE_SIM_DEVICE_H
