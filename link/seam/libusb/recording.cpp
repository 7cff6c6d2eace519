#include "link/seam/libusb/recording.h"

#include "link/seam/libusb/usb_port.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include "sim/notes.h"
#include "sim/transcript.h"

namespace UsbSeam {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point& Start() {
  static Clock::time_point start = Clock::now();
  return start;
}

// ms since the recording was opened.
uint64_t SinceStart() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start()).count());
}

Sim::Transcript* TheRecording() {
  static std::shared_ptr<Sim::Transcript> recording;
  static bool tried = false;
  if (!tried) {
    tried = true;
    const char* path = std::getenv("NORVANE_RECORD");
    if (path != nullptr && path[0] != '\0') {
      std::string why;
      Start() = Clock::now();
      recording = Sim::Transcript::Open(path, nullptr, why, SinceStart, "NorvaneUsb: recording ");
      if (!recording) {
        try {
          Sim::Note("NorvaneUsb: NORVANE_RECORD: " + why + "; the session is not recorded");
        } catch (const std::exception&) {
        }
      }
    }
  }
  return recording.get();
}

template <typename Make>
void Record(Make make) noexcept {
  Sim::Transcript* recording = TheRecording();
  if (recording == nullptr) {
    return;
  }
  try {
    recording->Write(make());
  } catch (const std::exception&) {
    recording->Lost();
  }
}

}  // namespace

void RecordOpen(const std::string& path) noexcept {
  Record([&] { return Sim::Event("open").Text("path", path); });
}

void RecordClose() noexcept {
  Record([] { return Sim::Event("close"); });
}

void RecordCommand(const uint8_t* bytes, uint32_t length) noexcept {
  Record([&] { return Sim::Event("command").Words(Sim::BlockWords(bytes, length)); });
}

void RecordEnd(const libusb_transfer& t, uint32_t error) noexcept {
  const bool in = (t.endpoint & LIBUSB_ENDPOINT_IN) != 0;
  const auto got = static_cast<size_t>(t.actual_length > 0 ? t.actual_length : 0);
  if (!in && t.status == LIBUSB_TRANSFER_COMPLETED && t.actual_length == t.length) {
    return;
  }
  Record([&] {
    Sim::Event event(in ? "in" : "write");
    if (in) {
      event.Bytes(t.buffer, got);
    }
    switch (t.status) {
      case LIBUSB_TRANSFER_COMPLETED:
        if (!in) {
          event.Outcome("taken in part").Number("took", got).Number("offered", t.length);
        }
        break;
      case LIBUSB_TRANSFER_CANCELLED:
        event.Outcome("cancelled");
        break;
      case LIBUSB_TRANSFER_STALL:
        event.Outcome(in ? "stall" : "refused").Number("error", error);
        break;
      default:
        event.Outcome(in ? "error" : "refused").Number("error", error);
        break;
    }
    return event;
  });
}

const char* NextRecordingMessage() noexcept {
  static std::vector<std::string> waiting;
  static std::string current;
  try {
    if (waiting.empty()) {
      waiting = Sim::TakeNotes();
      std::reverse(waiting.begin(), waiting.end());
    }
    if (waiting.empty()) {
      return nullptr;
    }
    current.swap(waiting.back());
    waiting.pop_back();
    return current.c_str();
  } catch (const std::exception&) {
    return nullptr;
  }
}

const char* UsbPort::NextMessage() {
  return NextRecordingMessage();
}

}  // namespace UsbSeam
