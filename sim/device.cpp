#include "sim/device.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "wire/wire.h"

namespace Sim {

const Guid kNorvaneClass = Wire::kInterfaceClassBytes;

PartBytes::PartBytes(Shared shared, size_t from, size_t length) {
  if (shared == nullptr || from >= shared->size() || length == 0) {
    return;
  }
  size_ = std::min(length, shared->size() - from);
  const uint8_t* first = shared->data() + from;
  shared_ = std::shared_ptr<const uint8_t>(shared, first);
}

void PartBytes::KeepFront(size_t n) {
  if (n >= size()) {
    return;
  }
  if (shared_) {
    size_ = n;
    if (n == 0) {
      shared_.reset();
    }
  } else {
    own_.resize(n);
  }
}

PartBytes PartBytes::Rest(PartBytes&& bytes, size_t at) {
  if (at >= bytes.size()) {
    return PartBytes();
  }
  PartBytes rest;
  if (bytes.shared_) {
    rest.shared_ = std::shared_ptr<const uint8_t>(bytes.shared_, bytes.shared_.get() + at);
    rest.size_ = bytes.size_ - at;
  } else {
    const size_t length = bytes.own_.size() - at;
    rest = PartBytes(std::make_shared<std::vector<uint8_t>>(std::move(bytes.own_)), at, length);
  }
  bytes = std::vector<uint8_t>();
  return rest;
}

Device::Device() : interfaceClass(kNorvaneClass) {}

Device::Device(std::string devicePath)
    : path(std::move(devicePath)), interfaceClass(kNorvaneClass) {}

void Device::Send(std::vector<uint8_t> bytes, Timing timing, uint32_t delayMs) {
  InTransfer t;
  t.bytes = std::move(bytes);
  t.timing = timing;
  t.delayMs = delayMs;
  in.push_back(std::move(t));
}

void Device::SendWords(const std::vector<uint32_t>& words, Timing timing, uint32_t delayMs) {
  Send(WordBytes(words), timing, delayMs);
}

void Device::SendResponse(const std::vector<uint32_t>& body, Timing timing) {
  const auto words = static_cast<uint32_t>(body.size() + 1);
  SendWords({words << 16}, timing);
  SendWords(body, timing);
}

void Device::SendFailure(uint32_t error, uint32_t delayMs) {
  InTransfer t;
  t.timing = Timing::Fail;
  t.error = error;
  t.delayMs = delayMs;
  in.push_back(std::move(t));
}

void Device::Silence() {
  InTransfer t;
  t.timing = Timing::Never;
  in.push_back(std::move(t));
}

void Device::Stall() {
  InTransfer t;
  t.stall = true;
  in.push_back(std::move(t));
}

bool Device::TookBlock() {
  ++blocksSinceEvent;
  if (nextEvent >= events.size() || unplugQueued) {
    return false;
  }
  const DeviceEvent& e = events[nextEvent];
  return e.kind == DeviceEvent::Unplug && e.trigger == DeviceEvent::AfterBlocks &&
         blocksSinceEvent >= e.value;
}

bool Device::Halted(uint8_t pipe) const {
  return std::find(halted.begin(), halted.end(), pipe) != halted.end();
}

bool Device::InHalted() const {
  return std::any_of(halted.begin(), halted.end(), [](uint8_t p) { return (p & 0x80) != 0; });
}

void Device::Halt(uint8_t pipe) {
  if (!Halted(pipe)) {
    halted.push_back(pipe);
  }
}

void Device::ClearHalt(uint8_t pipe) {
  halted.erase(std::remove(halted.begin(), halted.end(), pipe), halted.end());
}

uint32_t Device::PacketSize(uint8_t pipe) const {
  for (const Pipe& p : pipes) {
    if (p.id == pipe) {
      // As a host reads wMaxPacketSize: bits 10..0 are the size.
      const uint32_t size = p.maxPacketSize & 0x7FFu;
      return size > 0 ? size : 1;
    }
  }
  return 512;
}

Device NorvaneDevice(std::string path) {
  Device d(std::move(path));
  d.pipes = {{PipeType::Bulk, 0x81}, {PipeType::Bulk, 0x02}};
  return d;
}

std::vector<uint8_t> WordBytes(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> bytes;
  bytes.reserve(words.size() * 4);
  for (uint32_t w : words) {
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<uint8_t>(w >> shift));
    }
  }
  return bytes;
}

std::vector<uint8_t> ValueBytes(const std::vector<int16_t>& values) {
  std::vector<uint8_t> bytes;
  bytes.reserve(values.size() * 2);
  for (int16_t v : values) {
    const auto u = static_cast<uint16_t>(v);
    bytes.push_back(static_cast<uint8_t>(u));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  return bytes;
}

}  // namespace Sim
