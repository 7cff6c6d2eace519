// What both guest programs do first: open the rig's serial line, and load
// the module as a host loads it.
#ifndef NORVANE_TESTS_QEMU_GUEST_START_H
#define NORVANE_TESTS_QEMU_GUEST_START_H

#include <dlfcn.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "tests/testhost/testhost.h"

namespace Guest {

using Entry = void (*)(int, mxArray*[], int, const mxArray*[]);

// The rig's line, raw at 115200 with nothing left over in it; -1 when it
// cannot be opened.
inline int OpenRig(const char* path) {
  const int rig = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t = {};
  if (rig < 0 || tcgetattr(rig, &t) != 0) {
    return -1;
  }
  cfmakeraw(&t);
  cfsetspeed(&t, B115200);
  tcsetattr(rig, TCSANOW, &t);
  tcflush(rig, TCIOFLUSH);
  return rig;
}

// The module's mexFunction; null when it cannot be loaded (dlerror() says
// why).
inline Entry LoadModule(const char* path) {
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  return module != nullptr ? reinterpret_cast<Entry>(dlsym(module, "mexFunction")) : nullptr;
}

}  // namespace Guest

#endif  // NORVANE_TESTS_QEMU_GUEST_START_H
