// A module built as the real one must not be: runtime linked dynamically,
// a second export, no host or device imports. The import/export check must
// reject it.
#include <string>

extern "C" __declspec(dllexport) int mexFunction(const char* text) {
  return static_cast<int>(std::string(text).size());
}

extern "C" __declspec(dllexport) int helper() {
  return 1;
}
