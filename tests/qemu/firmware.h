// What the usbredir device's firmware does with a command block, shared by
// the device (which plays it) and the guest's cases (which expect it).
//
// The first command word picks the firmware case; any other first word, or
// none, is an echo. Responses go out as real packets of at most 512 bytes,
// the header in a packet of its own unless said otherwise:
//   echo       N = W + 1: header, then each word plus kEchoTag;
//   kStream    N = W: header and the words after the first in one stream,
//              so a short response is a single packet;
//   kData      a data block of (word 4 - word 3) * 2048 bytes of DataValue(k),
//              then a header alone (N = 1) and a zero-length packet;
//   kHeaderZlp a header alone (N = 1) followed by a zero-length packet;
//   kSilent    nothing at all;
//   kPartway   N = 257: header, then the first 512 body bytes; the other 512
//              follow only once the host cancels the read that holds them;
//   kStall     the bulk IN endpoint halts until the host clears the halt;
//   kLong      N = word 2: header, then LongWord(i) for i = 0 .. N - 2.
// A run may have a second device (unit 2). It answers as the first does,
// but its echo adds EchoTag(2), its data values are DataValue(k, 2) and its
// serial number is Serial(2), so that an answer from the wrong device shows.
#ifndef NORVANE_TESTS_QEMU_FIRMWARE_H
#define NORVANE_TESTS_QEMU_FIRMWARE_H

#include <cstdint>

namespace Firmware {

constexpr uint16_t kVendor = 0x1209;
constexpr uint16_t kProduct = 0x4E56;          // declares the class in MS OS 2.0 descriptors
constexpr uint16_t kProductUnlisted = 0x4E57;  // declares nothing: found by NORVANE_USB_IDS
constexpr uint8_t kInPipe = 0x81;
constexpr uint8_t kOutPipe = 0x02;
constexpr uint32_t kMaxPacket = 512;

constexpr uint32_t kStream = 0xF0000001;
constexpr uint32_t kData = 0xF0000002;
constexpr uint32_t kHeaderZlp = 0xF0000003;
constexpr uint32_t kSilent = 0xF0000004;
constexpr uint32_t kPartway = 0xF0000005;
constexpr uint32_t kStall = 0xF0000006;
constexpr uint32_t kLong = 0xF0000007;

constexpr uint32_t kEchoTag = 0x1000;
constexpr uint32_t kPartwayWords = 256;  // body words of kPartway: 1024 bytes

inline uint32_t Header(uint32_t n) {
  return n << 16 | 0x0007;
}
inline uint32_t EchoTag(int unit) {
  return kEchoTag * static_cast<uint32_t>(unit);
}
inline int16_t DataValue(uint32_t k, int unit = 1) {
  return static_cast<int16_t>(static_cast<uint16_t>(k * 7 + 3 + (unit - 1) * 0x4000u));
}
inline const char* Serial(int unit) {
  return unit == 1 ? "QEMU0001" : "QEMU0002";
}
inline uint32_t LongWord(uint32_t i) {
  return 0x5A000000u | i;
}
inline uint32_t PartwayWord(uint32_t i) {
  return 0xC0DE0000u | i;
}

}  // namespace Firmware

#endif  // NORVANE_TESTS_QEMU_FIRMWARE_H
