#include "tests/testhost/testhost.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// A NaN with a payload no conversion produces: an element still holding it
// was never written.
constexpr uint64_t kUnwritten = 0x7FF4DEADBEEF0001ull;

struct State {
  std::string printed;
  std::vector<char*> strings;
  std::set<mxArray*> made;
  testhost::Faults faults;
  testhost::Checks checks;
  testhost::AtExit atExit = nullptr;
};

State& S() {
  static State state;
  return state;
}

template <typename T>
testhost::Array Make(mxArray_tag::Class type, const std::vector<T>& values, int64_t rows,
                     int64_t columns) {
  auto a = std::make_unique<mxArray>();
  a->type = type;
  a->rows = rows < 0 ? static_cast<int64_t>(values.size()) : rows;
  a->columns = rows < 0 ? 1 : columns;
  a->storage.resize(values.size() * sizeof(T));
  if (!values.empty()) {
    std::memcpy(a->storage.data(), values.data(), a->storage.size());
  }
  return a;
}

mxArray* NewMatrix(int64_t rows, int64_t columns) {
  if (S().faults.noMatrix || rows < 0 || columns < 0) {
    return nullptr;
  }
  auto* a = new mxArray();
  a->type = mxArray_tag::Class::Double;
  a->rows = rows;
  a->columns = columns;
  a->madeByModule = true;
  a->storage.resize(static_cast<size_t>(rows * columns) * 8);
  for (size_t i = 0; S().checks.unwrittenElements && i < a->storage.size(); i += 8) {
    std::memcpy(&a->storage[i], &kUnwritten, 8);
  }
  S().made.insert(a);
  return a;
}

}  // namespace

extern "C" {

bool mxIsChar(const mxArray* a) {
  return a->type == mxArray_tag::Class::Char;
}
bool mxIsUint32(const mxArray* a) {
  return a->type == mxArray_tag::Class::Uint32;
}
bool mxIsInt32(const mxArray* a) {
  return a->type == mxArray_tag::Class::Int32;
}

char* mxArrayToString(const mxArray* a) {
  if (S().faults.noText || a->type != mxArray_tag::Class::Char) {
    return nullptr;
  }
  const size_t n = a->storage.size() / 2;
  char* text = static_cast<char*>(std::malloc(n + 1));
  for (size_t i = 0; i < n; ++i) {
    text[i] = static_cast<char>(a->storage[2 * i]);
  }
  text[n] = '\0';
  S().strings.push_back(text);
  return text;
}

void* mxGetData(const mxArray* a) {
  if (S().faults.noData || a->storage.empty()) {
    return nullptr;
  }
  return const_cast<uint8_t*>(a->storage.data());
}

size_t mxGetNumberOfElements(const mxArray* a) {
  return static_cast<size_t>(a->rows * a->columns);
}

double* mxGetPr(const mxArray* a) {
  if (S().faults.noElements || a->type != mxArray_tag::Class::Double || a->storage.empty()) {
    return nullptr;
  }
  return reinterpret_cast<double*>(const_cast<uint8_t*>(a->storage.data()));
}

mxArray* mxCreateDoubleMatrix_700(int rows, int columns, mxComplexity) {
  return NewMatrix(rows, columns);
}

mxArray* mxCreateDoubleMatrix(int64_t rows, int64_t columns, mxComplexity) {
  return NewMatrix(rows, columns);
}

int mexPrintf(const char* format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  S().printed += line;
  return n;
}

int mexAtExit(void (*onUnload)(void)) {
  S().atExit = onUnload;
  return 0;
}

}  // extern "C"

namespace testhost {

Array Text(const std::string& text) {
  std::vector<uint16_t> chars(text.begin(), text.end());
  auto a = Make(mxArray_tag::Class::Char, chars, 1, static_cast<int64_t>(chars.size()));
  return a;
}

Array Doubles(const std::vector<double>& values, int64_t rows, int64_t columns) {
  return Make(mxArray_tag::Class::Double, values, rows, columns);
}

Array Int32(const std::vector<int32_t>& values, int64_t rows, int64_t columns) {
  return Make(mxArray_tag::Class::Int32, values, rows, columns);
}

Array Uint32(const std::vector<uint32_t>& values, int64_t rows, int64_t columns) {
  return Make(mxArray_tag::Class::Uint32, values, rows, columns);
}

std::vector<double> Outcome::Column(size_t i) const {
  std::vector<double> out(static_cast<size_t>(slots[i]->rows * slots[i]->columns));
  if (!out.empty()) {
    std::memcpy(out.data(), slots[i]->storage.data(), out.size() * 8);
  }
  return out;
}

Outcome Call(int nlhs, const std::vector<const mxArray*>& args) {
  static mxArray* const kUntouched = reinterpret_cast<mxArray*>(0x5107);
  S().printed.clear();
  const size_t slotCount = nlhs > 0 ? static_cast<size_t>(nlhs) : 1;
  std::vector<mxArray*> slots(slotCount, kUntouched);
  std::vector<const mxArray*> argv(args);
  mexFunction(nlhs, slots.data(), static_cast<int>(argv.size()),
              argv.empty() ? nullptr : argv.data());

  Outcome out;
  out.printed = S().printed;
  for (mxArray*& slot : slots) {
    if (slot == kUntouched) {
      slot = nullptr;
      continue;
    }
    if (S().made.count(slot) == 0) {
      out.problems.push_back("a slot holds something the module did not make");
      slot = nullptr;
      continue;
    }
  }
  if (slots.size() > 1 || nlhs == 0) {
    for (size_t i = nlhs == 0 ? 0 : 1; i < slots.size(); ++i) {
      if (slots[i] != nullptr) {
        out.problems.push_back("slot " + std::to_string(i + 1) + " filled");
      }
    }
  }
  for (mxArray* a : S().made) {
    bool inSlot = false;
    for (mxArray* slot : slots) {
      inSlot = inSlot || slot == a;
    }
    if (!inSlot) {
      out.problems.push_back("a matrix was made but not returned");
    }
    for (size_t i = 0; S().checks.unwrittenElements && i < a->storage.size(); i += 8) {
      if (std::memcmp(&a->storage[i], &kUnwritten, 8) == 0) {
        out.problems.push_back("element " + std::to_string(i / 8) + " never written");
        break;
      }
    }
  }
  // What the call made belongs to the caller from here on.
  for (mxArray* a : S().made) {
    out.owned.emplace_back(a);
  }
  S().made.clear();
  for (char* text : S().strings) {
    std::free(text);
  }
  S().strings.clear();
  out.slots = std::move(slots);
  return out;
}

Faults& HostFaults() {
  return S().faults;
}

Checks& HostChecks() {
  return S().checks;
}

AtExit RegisteredAtExit() {
  return S().atExit;
}

void Unload() {
  AtExit hook = S().atExit;
  S().atExit = nullptr;
  if (hook != nullptr) {
    hook();
  }
}

size_t LiveMatrices() {
  return S().made.size();
}

Array Adopt(mxArray* matrix) {
  S().made.erase(matrix);
  return Array(matrix);
}

}  // namespace testhost
