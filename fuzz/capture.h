// What the gateway asked of the link during one call, and what each
// transfer delivered: every Norvane::SendCommand and Norvane::ReadData the
// gateway made, with the words it sent and the bytes each read brought into
// its buffer, as the link reported them. The invariants compare each
// command's result with these bytes, without a model of the device.
//
// The calls are caught at link time (fuzz/CMakeLists.txt wraps the two
// functions with the linker's --wrap), so the module's code is the same as
// in the shipped module.
#ifndef NORVANE_FUZZ_CAPTURE_H
#define NORVANE_FUZZ_CAPTURE_H

#include <cstdint>
#include <vector>

namespace Fuzz {

struct Exchange {
  enum Kind { Send, Read } kind;
  int32_t asked = 0;           // Send: words; Read: bytes
  bool sent = false;           // Send: what SendCommand returned
  std::vector<uint8_t> bytes;  // Send: the words as given; Read: the bytes delivered
  const void* link = nullptr;  // the Norvane::Link it was made on
};

// The exchanges since the last Clear, in order.
const std::vector<Exchange>& Exchanges();
void ClearExchanges();

}  // namespace Fuzz

#endif  // NORVANE_FUZZ_CAPTURE_H
