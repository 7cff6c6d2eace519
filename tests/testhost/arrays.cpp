#include "tests/testhost/arrays.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Arrays {

namespace {

// A NaN with a payload no conversion produces: an element still holding it
// was never written.
constexpr uint64_t kUnwritten = 0x7FF4DEADBEEF0001ull;

Books& B() {
  return TheBooks();
}

bool Is(const mxArray* a, Class type) {
  return a != nullptr && a->type == type;
}

}  // namespace

Rule InitialRule() {
  const char* asked = std::getenv("NORVANE_TEST_HOST_RULE");
  if (asked != nullptr && std::strcmp(asked, "matlab") == 0) {
    return Rule::Matlab;
  }
  if (asked != nullptr && std::strcmp(asked, "octave") == 0) {
    return Rule::Octave;
  }
  if (asked != nullptr && *asked != '\0') {
    std::fprintf(stderr, "NORVANE_TEST_HOST_RULE: expected matlab or octave, not %s\n", asked);
    std::abort();
  }
#if defined(NORVANE_HOST_OCTAVE)
  return Rule::Octave;
#else
  return Rule::Matlab;
#endif
}

Books::~Books() {
  for (char* text : kept) {
    std::free(text);
  }
}

Books& TheBooks() {
  static Books books;
  return books;
}

void BeginCall() {
  B().creations = 0;
  B().refused = false;
  B().problems.clear();
}

size_t ReclaimStrings() {
  const size_t unfreed = B().strings.size();
  if (B().rule == Rule::Octave) {
    if (unfreed > 0) {
      B().problems.push_back("mxArrayToString copies never freed, which GNU Octave keeps: " +
                             std::to_string(unfreed));
    }
    B().kept.insert(B().kept.end(), B().strings.begin(), B().strings.end());
  } else {
    for (char* text : B().strings) {
      std::free(text);
    }
  }
  B().strings.clear();
  return unfreed;
}

mxArray* MakeArgument(Class type, const void* elements, size_t bytes, size_t elementBytes,
                      int64_t rows, int64_t columns) {
  auto* a = new mxArray();
  a->type = type;
  a->rows = rows < 0 ? static_cast<int64_t>(bytes / elementBytes) : rows;
  a->columns = rows < 0 ? 1 : columns;
  a->storage.resize(bytes);
  if (bytes > 0) {
    std::memcpy(a->storage.data(), elements, bytes);
  }
  return a;
}

mxArray* MakeText(const std::string& text) {
  const std::vector<uint16_t> chars(text.begin(), text.end());
  return MakeArgument(Class::Char, chars.data(), chars.size() * 2, 2, 1,
                      static_cast<int64_t>(chars.size()));
}

int64_t UnwrittenElement(const mxArray* a) {
  // Only doubles are poisoned; other classes start zeroed, as the host's do.
  const bool poisoned = a->madeByModule && a->type == Class::Double;
  for (size_t i = 0; poisoned && B().checks.unwrittenElements && i < a->storage.size(); i += 8) {
    if (std::memcmp(&a->storage[i], &kUnwritten, 8) == 0) {
      return static_cast<int64_t>(i / 8);
    }
  }
  return -1;
}

void Destroy(mxArray* array) {
  if (array == nullptr) {
    return;
  }
  for (mxArray* member : array->members) {
    Destroy(member);
  }
  B().made.erase(array);
  delete array;
}

mxClassID ClassOf(const mxArray* array) {
  switch (array->type) {
    case Class::Char:
      return mxCHAR_CLASS;
    case Class::Double:
      return mxDOUBLE_CLASS;
    case Class::Int16:
      return mxINT16_CLASS;
    case Class::Int32:
      return mxINT32_CLASS;
    case Class::Uint32:
      return mxUINT32_CLASS;
    case Class::Struct:
      return mxSTRUCT_CLASS;
    case Class::Cell:
      return mxCELL_CLASS;
  }
  return mxUNKNOWN_CLASS;
}

const mxArray* Field(const mxArray* array, const std::string& name, size_t index) {
  if (!Is(array, Class::Struct)) {
    return nullptr;
  }
  for (size_t f = 0; f < array->fields.size(); ++f) {
    const size_t slot = index * array->fields.size() + f;
    if (array->fields[f] == name && slot < array->members.size()) {
      return array->members[slot];
    }
  }
  return nullptr;
}

const mxArray* Cell(const mxArray* array, size_t index) {
  if (!Is(array, Class::Cell) || index >= array->members.size()) {
    return nullptr;
  }
  return array->members[index];
}

std::string TextOf(const mxArray* array) {
  std::string text;
  for (size_t i = 0; Is(array, Class::Char) && i + 1 < array->storage.size(); i += 2) {
    text += static_cast<char>(array->storage[i]);
  }
  return text;
}

namespace {

// A new array of the module's, or null when a fault says so.
mxArray* NewArray(Class type, int64_t rows, int64_t columns, size_t elementBytes) {
  if (B().faults.throwOnCreation) {
    throw std::bad_alloc();
  }
  const bool fail = B().faults.failCreation == B().creations;
  ++B().creations;
  if (fail || rows < 0 || columns < 0) {
    B().refused = true;
    return nullptr;
  }
  auto* a = new mxArray();
  a->type = type;
  a->rows = rows;
  a->columns = columns;
  a->madeByModule = true;
  a->storage.resize(static_cast<size_t>(rows * columns) * elementBytes);
  B().made.insert(a);
  return a;
}

// The module asks only for real matrices.
bool Real(mxComplexity complexity) {
  if (complexity != mxREAL) {
    B().problems.push_back("a complex matrix, which the module has no use for");
    return false;
  }
  return true;
}

mxArray* NewMatrix(int64_t rows, int64_t columns) {
  if (B().faults.noMatrix) {
    ++B().creations;
    B().refused = true;
    return nullptr;
  }
  mxArray* a = NewArray(Class::Double, rows, columns, 8);
  for (size_t i = 0; a != nullptr && B().checks.unwrittenElements && i < a->storage.size();
       i += 8) {
    std::memcpy(&a->storage[i], &kUnwritten, 8);
  }
  return a;
}

mxArray* NewNumeric(int64_t rows, int64_t columns, mxClassID type) {
  switch (type) {
    case mxDOUBLE_CLASS:
      return NewMatrix(rows, columns);
    case mxINT16_CLASS:
      return NewArray(Class::Int16, rows, columns, 2);
    case mxINT32_CLASS:
      return NewArray(Class::Int32, rows, columns, 4);
    case mxUINT32_CLASS:
      return NewArray(Class::Uint32, rows, columns, 4);
    default:
      B().problems.push_back("a numeric matrix of a class the module has no use for");
      return nullptr;
  }
}

mxArray* NewStruct(int64_t rows, int64_t columns, int fieldCount, const char** names) {
  if (fieldCount < 0 || (fieldCount > 0 && names == nullptr)) {
    B().problems.push_back("a struct matrix without its field names");
    return nullptr;
  }
  mxArray* a = NewArray(Class::Struct, rows, columns, 0);
  if (a == nullptr) {
    return nullptr;
  }
  for (int f = 0; f < fieldCount; ++f) {
    a->fields.emplace_back(names[f]);
  }
  a->members.assign(static_cast<size_t>(rows * columns) * a->fields.size(), nullptr);
  return a;
}

mxArray* NewCell(int64_t rows, int64_t columns) {
  mxArray* a = NewArray(Class::Cell, rows, columns, 0);
  if (a != nullptr) {
    a->members.assign(static_cast<size_t>(rows * columns), nullptr);
  }
  return a;
}

// Puts value into a container's slot as the host would: the container owns
// it from then on, and a value may be set only once.
void Contain(mxArray* container, size_t slot, mxArray* value, const char* what) {
  if (container == nullptr || B().made.count(container) == 0 || value == nullptr ||
      B().made.count(value) == 0) {
    B().problems.push_back(std::string(what) + ": not arrays of this call");
    return;
  }
  if (slot >= container->members.size()) {
    B().problems.push_back(std::string(what) + ": index beyond the container");
    return;
  }
  if (value->contained || container->members[slot] != nullptr) {
    B().problems.push_back(std::string(what) + ": set twice");
    return;
  }
  value->contained = true;
  container->members[slot] = value;
}

void SetFieldOf(mxArray* array, int64_t index, const char* field, mxArray* value) {
  if (!Is(array, Class::Struct)) {
    B().problems.push_back("mxSetField on something that is no struct");
    return;
  }
  for (size_t f = 0; f < array->fields.size(); ++f) {
    if (array->fields[f] == field) {
      if (index < 0 || index >= array->rows * array->columns) {
        B().problems.push_back("mxSetField beyond the struct array");
        return;
      }
      Contain(array, static_cast<size_t>(index) * array->fields.size() + f, value, "mxSetField");
      return;
    }
  }
  B().problems.push_back(std::string("mxSetField of an unknown field ") + field);
}

void SetCellOf(mxArray* array, int64_t index, mxArray* value) {
  if (!Is(array, Class::Cell) || index < 0) {
    B().problems.push_back("mxSetCell on something that is no cell, or before it");
    return;
  }
  Contain(array, static_cast<size_t>(index), value, "mxSetCell");
}

}  // namespace

}  // namespace Arrays

using Arrays::B;
using Arrays::Class;

extern "C" {

bool mxIsChar(const mxArray* a) {
  return Arrays::Is(a, Class::Char);
}
bool mxIsUint32(const mxArray* a) {
  return Arrays::Is(a, Class::Uint32);
}
bool mxIsInt32(const mxArray* a) {
  return Arrays::Is(a, Class::Int32);
}
bool mxIsComplex(const mxArray* a) {
  return a != nullptr && a->complex;
}

char* mxArrayToString(const mxArray* a) {
  if (B().faults.noText || !mxIsChar(a)) {
    return nullptr;
  }
  const size_t n = a->storage.size() / 2;
  char* text = static_cast<char*>(std::malloc(n + 1));
  for (size_t i = 0; i < n; ++i) {
    text[i] = static_cast<char>(a->storage[2 * i]);
  }
  text[n] = '\0';
  B().strings.push_back(text);
  return text;
}

void mxFree(void* memory) {
  if (memory == nullptr) {
    return;
  }
  auto& strings = B().strings;
  for (auto it = strings.begin(); it != strings.end(); ++it) {
    if (*it == memory) {
      std::free(*it);
      strings.erase(it);
      return;
    }
  }
  // Not released: a block freed twice or never handed out must not be
  // touched again.
  B().problems.push_back("mxFree of memory the host did not hand out in this call");
}

void* mxGetData(const mxArray* a) {
  if (B().faults.noData) {
    // As after a refused constructor, the module may drop what it made.
    B().refused = true;
    return nullptr;
  }
  if (a == nullptr || a->storage.empty()) {
    return nullptr;
  }
  return const_cast<uint8_t*>(a->storage.data());
}

size_t mxGetNumberOfElements(const mxArray* a) {
  return a == nullptr ? 0 : static_cast<size_t>(a->rows * a->columns);
}

double* mxGetPr(const mxArray* a) {
  if (B().faults.noElements || !Arrays::Is(a, Class::Double) || a->storage.empty()) {
    return nullptr;
  }
  return reinterpret_cast<double*>(const_cast<uint8_t*>(a->storage.data()));
}

mxArray* mxCreateDoubleMatrix_700(int rows, int columns, mxComplexity complexity) {
  return Arrays::Real(complexity) ? Arrays::NewMatrix(rows, columns) : nullptr;
}

mxArray* mxCreateDoubleMatrix(int64_t rows, int64_t columns, mxComplexity complexity) {
  return Arrays::Real(complexity) ? Arrays::NewMatrix(rows, columns) : nullptr;
}

mxArray* mxCreateNumericMatrix_700(int rows, int columns, mxClassID type, mxComplexity complexity) {
  return Arrays::Real(complexity) ? Arrays::NewNumeric(rows, columns, type) : nullptr;
}

mxArray* mxCreateNumericMatrix(int64_t rows, int64_t columns, mxClassID type,
                               mxComplexity complexity) {
  return Arrays::Real(complexity) ? Arrays::NewNumeric(rows, columns, type) : nullptr;
}

mxArray* mxCreateStructMatrix_700(int rows, int columns, int fieldCount, const char** names) {
  return Arrays::NewStruct(rows, columns, fieldCount, names);
}

mxArray* mxCreateStructMatrix(int64_t rows, int64_t columns, int fieldCount, const char** names) {
  return Arrays::NewStruct(rows, columns, fieldCount, names);
}

mxArray* mxCreateCellMatrix_700(int rows, int columns) {
  return Arrays::NewCell(rows, columns);
}

mxArray* mxCreateCellMatrix(int64_t rows, int64_t columns) {
  return Arrays::NewCell(rows, columns);
}

void mxSetField_700(mxArray* array, int index, const char* field, mxArray* value) {
  Arrays::SetFieldOf(array, index, field, value);
}

void mxSetField(mxArray* array, int64_t index, const char* field, mxArray* value) {
  Arrays::SetFieldOf(array, index, field, value);
}

void mxSetCell_700(mxArray* array, int index, mxArray* value) {
  Arrays::SetCellOf(array, index, value);
}

void mxSetCell(mxArray* array, int64_t index, mxArray* value) {
  Arrays::SetCellOf(array, index, value);
}

mxArray* mxCreateString(const char* text) {
  if (text == nullptr) {
    B().problems.push_back("mxCreateString of a null pointer");
    return nullptr;
  }
  const size_t n = std::strlen(text);
  mxArray* a = Arrays::NewArray(Class::Char, 1, static_cast<int64_t>(n), 2);
  for (size_t i = 0; a != nullptr && i < n; ++i) {
    a->storage[2 * i] = static_cast<uint8_t>(text[i]);
  }
  return a;
}

}  // extern "C"
