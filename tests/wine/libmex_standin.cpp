// Our libmex.dll for the Wine test: mexPrintf collects what is printed,
// mexAtExit keeps the module's unload hook.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "tests/wine/host_standin.h"

namespace {

std::mutex lock;
std::string printed;
StandinAtExit atExit = nullptr;

}  // namespace

extern "C" {

int mexPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[4096];
  const int n = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(lock);
  printed += text;
  return n;
}

int mexAtExit(void (*onUnload)(void)) {
  std::lock_guard<std::mutex> hold(lock);
  atExit = onUnload;
  return 0;
}

void StandinTakePrinted(char* text, size_t size) {
  std::lock_guard<std::mutex> hold(lock);
  if (size == 0) {
    return;
  }
  const size_t n = printed.size() < size - 1 ? printed.size() : size - 1;
  std::memcpy(text, printed.data(), n);
  text[n] = '\0';
  printed.clear();
}

StandinAtExit StandinRegisteredAtExit() {
  std::lock_guard<std::mutex> hold(lock);
  return atExit;
}

}  // extern "C"
