#include "tests/support/blocks.h"

#include <algorithm>
#include <cctype>

namespace Support {

Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

Bytes Header(uint32_t n, uint32_t low) {
  return Le32(n << 16 | (low & 0xFFFF));
}

Bytes Ramp(size_t n, uint8_t seed, uint8_t step) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    b[i] = static_cast<uint8_t>(seed + step * i);
  }
  return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Front(const Bytes& b, size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

Words Count(size_t n) {
  Words w(n);
  for (size_t i = 0; i < n; ++i) {
    w[i] = static_cast<uint32_t>(0x01010101u * (i % 255) + i);
  }
  return w;
}

Bytes Block(const Words& words, uint8_t filler) {
  Bytes b(2048, filler);
  const size_t length = 4 * words.size();
  b[0] = static_cast<uint8_t>(length);
  b[1] = static_cast<uint8_t>(length >> 8);
  for (size_t j = 0; j < words.size() && 6 + 4 * j <= b.size(); ++j) {
    const Bytes w = Le32(words[j]);
    std::copy(w.begin(), w.end(), b.begin() + static_cast<std::ptrdiff_t>(2 + 4 * j));
  }
  return b;
}

std::vector<double> AsWords(const Bytes& b, size_t got) {
  std::vector<double> out;
  for (size_t k = 0; 4 * k + 4 <= got; ++k) {
    out.push_back(b[4 * k] + 256.0 * b[4 * k + 1] + 65536.0 * b[4 * k + 2] +
                  16777216.0 * b[4 * k + 3]);
  }
  return out;
}

std::vector<double> AsValues(const Bytes& b, size_t got) {
  std::vector<double> out;
  for (size_t k = 0; 2 * k + 2 <= got; ++k) {
    const double v = b[2 * k] + 256.0 * b[2 * k + 1];
    out.push_back(v >= 32768 ? v - 65536 : v);
  }
  return out;
}

std::string Label(const std::string& label) {
  std::string name;
  for (char c : label) {
    name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  }
  return name;
}

}  // namespace Support
