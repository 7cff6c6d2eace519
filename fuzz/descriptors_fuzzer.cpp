// Fuzzes what a USB device says about itself before any command is sent, as
// the libusb platform parses it (link/seam/libusb/descriptors.*), and the
// texts that name devices. Every buffer handed to the parsers is a heap
// copy of exactly the bytes the device (or the caller) supplied, so that
// AddressSanitizer sees a read one byte past it.
//
// The first input byte picks what the rest is, modulo 4:
//   0  a device's answers during discovery: one byte L, then L bytes of BOS
//      descriptor (what GET_DESCRIPTOR(BOS) returns), then the bytes the
//      vendor request for the Microsoft OS 2.0 descriptor set returns. As in
//      discovery, the BOS is asked for with the wTotalLength of its first 5
//      bytes and the set with the length the BOS gives it; a device may
//      answer with fewer bytes than asked for, never more.
//   1  a device path, as CreateFileA is given it ("usb:1-2.4:0");
//   2  a NORVANE_USB_IDS value ("1209:4e56,1234:5678");
//   3  16 bytes of GUID, turned into text.
// Invariants that must hold on any input are checked below; the first that
// does not aborts, which libFuzzer reports as a crash.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/seam/libusb/descriptors.h"

namespace {

constexpr const char* kClass = "{E63702F7-ADB0-4991-A6E3-A1AC0D274644}";

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "INVARIANT BROKEN: %s\n", what);
  std::abort();
}

void Require(bool condition, const char* what) {
  if (!condition) {
    Fail(what);
  }
}

// Exactly n bytes on the heap: nothing of the input lies beyond them.
struct Exact {
  Exact(const uint8_t* data, size_t n) : bytes(new uint8_t[n > 0 ? n : 1]), size(n) {
    if (n > 0) {
      std::memcpy(bytes, data, n);
    }
  }
  ~Exact() { delete[] bytes; }
  Exact(const Exact&) = delete;
  Exact& operator=(const Exact&) = delete;
  uint8_t* bytes;
  size_t size;
};

// NUL-terminated text of the input, with nothing after the NUL.
std::string Text(const uint8_t* data, size_t n) {
  return std::string(reinterpret_cast<const char*>(data), n).c_str();
}

void Discovery(const uint8_t* data, size_t n) {
  const size_t bosBytes = n > 0 ? std::min<size_t>(data[0], n - 1) : 0;
  const uint8_t* bos = data + 1;
  const uint8_t* set = bos + bosBytes;
  const size_t setBytes = n > 0 ? n - 1 - bosBytes : 0;
  if (bosBytes < 5) {
    return;  // the first, 5-byte request came back short: no BOS
  }
  const size_t asked = static_cast<size_t>(bos[2] | bos[3] << 8);
  if (asked < 5) {
    return;
  }
  const Exact answer(bos, std::min(asked, bosBytes));
  UsbSeam::DescriptorSetInfo info;
  if (!UsbSeam::FindDescriptorSet(answer.bytes, answer.size, info) || info.totalLength == 0) {
    return;
  }
  const Exact setAnswer(set, std::min<size_t>(info.totalLength, setBytes));
  const std::vector<int> interfaces =
      UsbSeam::InterfacesDeclaring(setAnswer.bytes, setAnswer.size, kClass);
  for (size_t i = 0; i < interfaces.size(); ++i) {
    Require(interfaces[i] >= UsbSeam::kWholeDevice && interfaces[i] <= 255,
            "an interface number out of range");
    for (size_t j = 0; j < i; ++j) {
      Require(interfaces[i] != interfaces[j], "an interface listed twice");
    }
  }
  // The comparison ignores case; the same set declares the same interfaces
  // to the class written in lower case.
  std::string lower = kClass;
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  Require(UsbSeam::InterfacesDeclaring(setAnswer.bytes, setAnswer.size, lower) == interfaces,
          "the class matched differently in lower case");
}

void Path(const uint8_t* data, size_t n) {
  const std::string text = Text(data, n);
  const Exact copy(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
  UsbSeam::Location location;
  if (!UsbSeam::ParsePath(reinterpret_cast<const char*>(copy.bytes), location)) {
    return;
  }
  Require(!location.ports.empty() && location.ports.size() <= 7, "a port chain of bad length");
  UsbSeam::Location again;
  Require(UsbSeam::ParsePath(UsbSeam::FormatPath(location).c_str(), again) && again == location,
          "a parsed path does not survive formatting");
}

void IdList(const uint8_t* data, size_t n) {
  const std::string text = Text(data, n);
  const Exact copy(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
  const std::vector<UsbSeam::UsbId> ids =
      UsbSeam::ParseIdList(reinterpret_cast<const char*>(copy.bytes));
  Require(ids.size() <= static_cast<size_t>(std::count(text.begin(), text.end(), ':')),
          "more ids than pairs");
}

void Guid(const uint8_t* data, size_t n) {
  uint8_t raw[16] = {};
  std::memcpy(raw, data, std::min<size_t>(n, sizeof(raw)));
  const std::string text = UsbSeam::GuidText(raw);
  Require(text.size() == 38 && text.front() == '{' && text.back() == '}' && text[9] == '-' &&
              text[14] == '-' && text[19] == '-' && text[24] == '-',
          "a GUID text of the wrong form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  switch (data[0] % 4) {
    case 0:
      Discovery(data + 1, size - 1);
      break;
    case 1:
      Path(data + 1, size - 1);
      break;
    case 2:
      IdList(data + 1, size - 1);
      break;
    default:
      Guid(data + 1, size - 1);
      break;
  }
  return 0;
}
