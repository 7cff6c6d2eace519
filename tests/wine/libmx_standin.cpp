// Our libmx.dll for the Wine test: the matrix operations the module imports,
// over a small matrix of our own.
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/wine/host_standin.h"

struct mxArray_tag {
  enum class Class { Char, Double, Int32, Uint32 } type;
  size_t rows;
  size_t columns;
  std::vector<uint8_t> storage;
};

namespace {

std::mutex lock;
std::set<mxArray*> arrays;
std::vector<char*> strings;

mxArray* Make(mxArray::Class type, size_t rows, size_t columns, const void* data, size_t bytes) {
  auto* array = new mxArray{type, rows, columns, std::vector<uint8_t>(bytes)};
  if (bytes > 0) {
    std::memcpy(array->storage.data(), data, bytes);
  }
  std::lock_guard<std::mutex> hold(lock);
  arrays.insert(array);
  return array;
}

bool Is(const mxArray* array, mxArray::Class type) {
  return array != nullptr && array->type == type;
}

}  // namespace

extern "C" {

mxArray* StandinText(const char* text) {
  return Make(mxArray::Class::Char, 1, std::strlen(text), text, std::strlen(text));
}

mxArray* StandinInt32(const int32_t* values, size_t n) {
  return Make(mxArray::Class::Int32, n, 1, values, n * sizeof(int32_t));
}

mxArray* StandinUint32(const uint32_t* values, size_t n) {
  return Make(mxArray::Class::Uint32, n, 1, values, n * sizeof(uint32_t));
}

void StandinDestroy(mxArray* array) {
  {
    std::lock_guard<std::mutex> hold(lock);
    arrays.erase(array);
  }
  delete array;
}

bool StandinIsDouble(const mxArray* array) {
  return Is(array, mxArray::Class::Double);
}

size_t StandinRows(const mxArray* array) {
  return array->rows;
}

size_t StandinColumns(const mxArray* array) {
  return array->columns;
}

void StandinEndCall() {
  std::lock_guard<std::mutex> hold(lock);
  for (char* s : strings) {
    delete[] s;
  }
  strings.clear();
}

int StandinLiveArrays() {
  std::lock_guard<std::mutex> hold(lock);
  return static_cast<int>(arrays.size());
}

int StandinLiveStrings() {
  std::lock_guard<std::mutex> hold(lock);
  return static_cast<int>(strings.size());
}

bool mxIsChar(const mxArray* array) {
  return Is(array, mxArray::Class::Char);
}

bool mxIsUint32(const mxArray* array) {
  return Is(array, mxArray::Class::Uint32);
}

bool mxIsInt32(const mxArray* array) {
  return Is(array, mxArray::Class::Int32);
}

char* mxArrayToString(const mxArray* array) {
  if (!mxIsChar(array)) {
    return nullptr;
  }
  auto* copy = new char[array->storage.size() + 1];
  std::memcpy(copy, array->storage.data(), array->storage.size());
  copy[array->storage.size()] = '\0';
  std::lock_guard<std::mutex> hold(lock);
  strings.push_back(copy);
  return copy;
}

void* mxGetData(const mxArray* array) {
  return array == nullptr || array->storage.empty() ? nullptr
                                                    : const_cast<uint8_t*>(array->storage.data());
}

size_t mxGetNumberOfElements(const mxArray* array) {
  return array == nullptr ? 0 : array->rows * array->columns;
}

double* mxGetPr(const mxArray* array) {
  return Is(array, mxArray::Class::Double) ? static_cast<double*>(mxGetData(array)) : nullptr;
}

mxArray* mxCreateDoubleMatrix_700(int rows, int columns, mxComplexity complexity) {
  if (rows < 0 || columns < 0 || complexity != mxREAL) {
    return nullptr;
  }
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(columns);
  std::vector<double> zeros(n);
  return Make(mxArray::Class::Double, rows, columns, zeros.data(), n * sizeof(double));
}

}  // extern "C"
