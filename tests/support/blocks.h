// Building blocks the tests share that need no platform: the wire's bytes
// as a test writes them down, decoded and packed here on their own rather
// than by the module's code, and readable names for table rows.
#ifndef NORVANE_TESTS_SUPPORT_BLOCKS_H
#define NORVANE_TESTS_SUPPORT_BLOCKS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Support {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;

// v, least significant byte first.
Bytes Le32(uint32_t v);

// A response header announcing n words in all; the lower half is noise the
// module must not interpret.
Bytes Header(uint32_t n, uint32_t low = 0x5A5A);

// n bytes: seed, seed + step, seed + 2 step, ... (mod 256). Steps of 7 reach
// every byte value, so words with the top bit set and negative 16-bit values
// both occur.
Bytes Ramp(size_t n, uint8_t seed = 3, uint8_t step = 7);

Bytes Cat(Bytes a, const Bytes& b);
// The first n bytes of b.
Bytes Front(const Bytes& b, size_t n);

// n words that differ from each other in every byte position.
Words Count(size_t n);

// The 2048-byte command block of the words as the device should see it:
// the 16-bit payload length, the words from offset 2, then `filler`. Words
// that do not fit are left out.
Bytes Block(const Words& words, uint8_t filler = 0);

// The results a script should see for the first `got` bytes of b: whole
// little-endian words, or signed 16-bit values.
std::vector<double> AsWords(const Bytes& b, size_t got);
std::vector<double> AsValues(const Bytes& b, size_t got);

// A test name from a row's label: each character that is not a letter or a
// digit becomes '_'.
std::string Label(const std::string& label);

// Names the cases of INSTANTIATE_TEST_SUITE_P after their rows' `label`.
struct ByLabel {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return Label(info.param.label);
  }
};

}  // namespace Support

#endif  // NORVANE_TESTS_SUPPORT_BLOCKS_H
