#include "gateway/results.h"

#include "gateway/vectors.h"

namespace gateway {

namespace {

// Makes a rows x columns matrix in slot 1 and returns its elements, or null
// when there is nothing to write (no slot wanted, no matrix, no elements).
double* Place(int nlhs, mxArray* plhs[], int32_t rows, int32_t columns) {
  if (nlhs != 1 || plhs == nullptr) {
    return nullptr;
  }
  mxArray* matrix = host::CreateDoubleMatrix(rows, columns);
  if (matrix == nullptr) {
    return nullptr;
  }
  plhs[0] = matrix;
  return rows > 0 && columns > 0 ? mxGetPr(matrix) : nullptr;
}

using Convert = void (*)(const uint8_t*, int32_t, double*);

void PlaceColumn(int nlhs, mxArray* plhs[], const uint8_t* bytes, int32_t got, int32_t rows,
                 Convert convert) {
  if (got <= 0 || bytes == nullptr) {
    Place(nlhs, plhs, 0, 0);
    return;
  }
  double* out = Place(nlhs, plhs, rows, 1);
  if (out != nullptr) {
    convert(bytes, rows, out);
  }
}

}  // namespace

void PlaceStatus(int nlhs, mxArray* plhs[], bool ok) {
  double* out = Place(nlhs, plhs, 1, 1);
  if (out != nullptr) {
    *out = ok ? 1.0 : 0.0;
  }
}

void PlaceWordVector(int nlhs, mxArray* plhs[], const uint8_t* bytes, int32_t got) {
  PlaceColumn(nlhs, plhs, bytes, got, WordRows(got), WordsToDoubles);
}

void PlaceValueVector(int nlhs, mxArray* plhs[], const uint8_t* bytes, int32_t got) {
  PlaceColumn(nlhs, plhs, bytes, got, ValueRows(got), ValuesToDoubles);
}

}  // namespace gateway
