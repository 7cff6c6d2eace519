// How received bytes become result columns. Pure: no host, no link.
#ifndef NORVANE_GATEWAY_VECTORS_H
#define NORVANE_GATEWAY_VECTORS_H

#include <cstdint>

namespace Gateway {

// Rows of the word vector for got bytes: whole 32-bit words only.
inline int32_t WordRows(int32_t got) {
  return got / 4;
}
// Rows of the value vector for got bytes: whole 16-bit values only.
inline int32_t ValueRows(int32_t got) {
  return got / 2;
}

// out[k] = unsigned little-endian word k of bytes, exactly, for k < rows.
void WordsToDoubles(const uint8_t* bytes, int32_t rows, double* out);
// out[k] = signed little-endian 16-bit value k of bytes, for k < rows.
void ValuesToDoubles(const uint8_t* bytes, int32_t rows, double* out);
// The same words and values in their own types.
void WordsToUint32(const uint8_t* bytes, int32_t rows, uint32_t* out);
void ValuesToInt16(const uint8_t* bytes, int32_t rows, int16_t* out);

}  // namespace Gateway

#endif  // NORVANE_GATEWAY_VECTORS_H
