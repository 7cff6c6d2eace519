#include "gateway/vectors.h"

#include "link/framing.h"

namespace gateway {

void WordsToDoubles(const uint8_t* bytes, int32_t rows, double* out) {
  for (int32_t k = 0; k < rows; ++k) {
    out[k] = static_cast<double>(Norvane::LoadLe32(bytes + 4 * k));
  }
}

void ValuesToDoubles(const uint8_t* bytes, int32_t rows, double* out) {
  for (int32_t k = 0; k < rows; ++k) {
    out[k] = static_cast<double>(Norvane::LoadLe16Signed(bytes + 2 * k));
  }
}

}  // namespace gateway
