// The steps on several links at once: the commands that open, close and
// report links by path and the typed commands that name a link, with
// arguments of any class and shape, link numbers that are open, closed,
// from before an unload or never given, and devices plugged back in. The
// fuzzer keeps its own table of the numbers it was given, as a script would,
// and checks each call against it: a call reaches only the link and the
// device its number names, a number of no open link reaches nothing, and
// the module holds a link only while its caller knows the number.
#ifndef NORVANE_FUZZ_LINK_STEPS_H
#define NORVANE_FUZZ_LINK_STEPS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/steps.h"

namespace Fuzz {

// A fresh load with no numbers known yet (a new input).
void StartLinks();
// The module was unloaded: every number given so far is one from before.
void LinksUnloaded();

// A step on the links: its kind, then its own bytes (fuzz/link_steps.cpp).
// `cancelledEndMs` as CallRecord has it; `faultsArmed`: a platform fault
// is armed for the call; `afterCall` drops them and the host's failures.
void RunLinkStep(Input& in, uint64_t cancelledEndMs, bool faultsArmed, void (*afterCall)());

// Snapshots of every device, to show a call left the devices it does not
// reach as they were.
struct DeviceMarks {
  struct Marks {
    size_t written = 0;
    size_t queued = 0;
    size_t events = 0;
    bool unplugged = false;
  };
  std::vector<Marks> devices;
};
DeviceMarks MarkDevices();
// Device index of the file a link holds; SIZE_MAX when it holds none.
size_t DeviceOfLink(int32_t entry);
// Only device `allowed` (SIZE_MAX: none) took blocks or gave bytes since
// `before`, unplugs and replugs apart.
void CheckOnlyDevice(const DeviceMarks& before, size_t allowed, const char* label);

// After any call: the links opened by path are exactly those whose numbers
// the fuzzer was given and has not closed, and no number was given twice in
// one load (the link of "Open"'s included).
void CheckLinkTable(const char* label);
// After a call by a name the fuzzer made up that turned out to be a link
// command: the links it opened or closed, taken into the table.
void AdoptLinks();

}  // namespace Fuzz

#endif  // NORVANE_FUZZ_LINK_STEPS_H
