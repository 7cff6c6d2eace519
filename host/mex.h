// The host operations this module calls, and nothing else. Whoever loads the
// module (MATLAB, GNU Octave, the unit-test host) provides them with C linkage;
// the module is never linked against a host library on Linux, the names are
// resolved from the loading process.
//
// MATLAB is addressed through its 32-bit-dimension interface, whose matrix
// constructor is exported as mxCreateDoubleMatrix_700. GNU Octave has no such
// export: its constructor is plain mxCreateDoubleMatrix and takes 64-bit
// dimensions. NORVANE_HOST_OCTAVE selects that variant.
#ifndef NORVANE_HOST_MEX_H
#define NORVANE_HOST_MEX_H

#include <cstddef>
#include <cstdint>

extern "C" {

// Opaque to the module: only the host looks inside.
struct mxArray_tag;
typedef struct mxArray_tag mxArray;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

bool mxIsChar(const mxArray* array);
bool mxIsUint32(const mxArray* array);
bool mxIsInt32(const mxArray* array);
// A fresh NUL-terminated copy that the host reclaims when the call ends.
char* mxArrayToString(const mxArray* array);
void* mxGetData(const mxArray* array);
size_t mxGetNumberOfElements(const mxArray* array);
double* mxGetPr(const mxArray* array);
int mexPrintf(const char* format, ...);
int mexAtExit(void (*onUnload)(void));

#if defined(NORVANE_HOST_OCTAVE)
mxArray* mxCreateDoubleMatrix(int64_t rows, int64_t columns, mxComplexity complexity);
#else
mxArray* mxCreateDoubleMatrix_700(int rows, int columns, mxComplexity complexity);
#endif

// MATLAB's entry point into the module, its one export.
#if defined(_WIN32)
#define NORVANE_ENTRY
#else
#define NORVANE_ENTRY __attribute__((visibility("default")))
#endif
NORVANE_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

}  // extern "C"

namespace host {

// A real rows x columns double matrix, or null if the host could not make one.
// Dimensions are never negative and stay far below 2^31 in this module.
inline mxArray* CreateDoubleMatrix(int32_t rows, int32_t columns) {
#if defined(NORVANE_HOST_OCTAVE)
  return mxCreateDoubleMatrix(rows, columns, mxREAL);
#else
  return mxCreateDoubleMatrix_700(rows, columns, mxREAL);
#endif
}

}  // namespace host

#endif  // NORVANE_HOST_MEX_H
