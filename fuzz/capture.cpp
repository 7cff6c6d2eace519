#include "fuzz/capture.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace {

std::vector<Fuzz::Exchange>& Recorded() {
  static std::vector<Fuzz::Exchange> exchanges;
  return exchanges;
}

}  // namespace

namespace Norvane {
struct Link;
}

// The linker's names for Norvane::ReadData(Link&, int32_t, void*) and
// Norvane::SendCommand(Link&, int32_t, const uint32_t*), which every
// command reaches whichever link it names and whichever file of the link
// reads the response: __real_ is the link's function, __wrap_ what those
// calls reach instead.
extern "C" int32_t __real__ZN7Norvane8ReadDataERNS_4LinkEiPv(Norvane::Link& link, int32_t n,
                                                             void* buffer);
extern "C" bool __real__ZN7Norvane11SendCommandERNS_4LinkEiPKj(Norvane::Link& link, int32_t w,
                                                               const uint32_t* words);

extern "C" int32_t __wrap__ZN7Norvane8ReadDataERNS_4LinkEiPv(Norvane::Link& link, int32_t n,
                                                             void* buffer) {
  const int32_t got = __real__ZN7Norvane8ReadDataERNS_4LinkEiPv(link, n, buffer);
  Fuzz::Exchange e{Fuzz::Exchange::Read, n, false, {}, &link};
  if (got > 0) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    e.bytes.assign(p, p + got);
  }
  Recorded().push_back(std::move(e));
  return got;
}

extern "C" bool __wrap__ZN7Norvane11SendCommandERNS_4LinkEiPKj(Norvane::Link& link, int32_t w,
                                                               const uint32_t* words) {
  Fuzz::Exchange e{Fuzz::Exchange::Send, w, false, {}, &link};
  if (w > 0 && words != nullptr) {
    const auto* p = reinterpret_cast<const uint8_t*>(words);
    e.bytes.assign(p, p + 4 * static_cast<size_t>(w));
  }
  const bool sent = __real__ZN7Norvane11SendCommandERNS_4LinkEiPKj(link, w, words);
  e.sent = sent;
  Recorded().push_back(std::move(e));
  return sent;
}

namespace Fuzz {

const std::vector<Exchange>& Exchanges() {
  return Recorded();
}

void ClearExchanges() {
  Recorded().clear();
}

}  // namespace Fuzz
