// What must hold after every call the fuzzer makes, whatever the input: the
// platform holds no more than an open link holds, and each command's result
// is one it documents, made of what the device sent. The first check that
// fails aborts with a message, which libFuzzer reports as a crash. A sharper
// invariant goes here.
#ifndef NORVANE_FUZZ_INVARIANTS_H
#define NORVANE_FUZZ_INVARIANTS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fuzz/capture.h"
#include "sim/device.h"
#include "tests/testhost/testhost.h"

namespace Fuzz {

// The module's commands in its table's order; a call's command is an index
// into it, or -1 for a name that is none of them.
extern const char* const kNames[];
extern const size_t kNameCount;
// A command of the module's other than the eight, which these checks do
// not model: the fuzzer can find their names in the gateway's comparisons.
constexpr int kOtherCommand = -2;
// The command's name, or "(no command)".
const char* CommandLabel(int command);

// An argument as it was before a call, to show the module left it as it was.
struct ArgumentCopy {
  const mxArray* array = nullptr;
  mxArray_tag copy;
};
std::vector<ArgumentCopy> CopyArguments(const std::vector<const mxArray*>& argv);

// One call as the checks need it.
struct CallRecord {
  int command = -1;
  int nlhs = 0;
  // WriteCmd: the argument after the name when it is the only one (null if
  // it is a null pointer or there is none or more).
  const mxArray* words = nullptr;
  // The arguments after the name, null where null; and every argument, the
  // name included, as it was before the call.
  std::vector<const mxArray*> args;
  std::vector<ArgumentCopy> before;
  bool noData = false;  // the host's mxGetData yielded null during the call
  const TestHost::Outcome* out = nullptr;
  uint64_t elapsedMs = 0;    // virtual time the call took
  size_t handlesBefore = 0;  // live handles before the call
  size_t delivered = 0;      // bytes the devices sent that the call took
  // Read, ReadI16: the front of the linked device's queue before the call,
  // which a single read takes from; null when the link was not open.
  const std::vector<uint8_t>* reply = nullptr;
  // Bytes the host kept from an earlier read, which a read takes first: the
  // result is then not compared with the reply. Before and after the call:
  // only Open and Close, which release the interface, may drop them without
  // a transfer.
  size_t kept = 0;
  size_t keptAfter = 0;
  // Of `kept`, what links opened by path keep: theirs, which no command of
  // the link of "Open" drops.
  size_t keptElsewhere = 0;
  // What the gateway asked of the link, and what each read delivered.
  const std::vector<Exchange>* exchanges = nullptr;
  // How long a transfer may still take to end once its cancellation failed
  // (0 when no cancellation can fail during the call).
  uint64_t cancelledEndMs = 0;
  // Blocks the devices took and bytes waiting in their queues, before and
  // after: a call that makes no transfer changes neither.
  size_t writtenBefore = 0;
  size_t writtenAfter = 0;
  size_t queuedBefore = 0;
  size_t queuedAfter = 0;
  // Device events (unplug, replug) that happened, before and after: one
  // during the call may empty a device's queue without a transfer.
  size_t eventsBefore = 0;
  size_t eventsAfter = 0;
};

[[noreturn]] void Fail(const char* what, const std::string& detail = "");

// The next exchange, which must be of `kind` and ask for `asked`; the words
// a send carried; the reads of one response from exchange i on (the header,
// then its body), giving the body's bytes when there is one to return.
const Exchange& NextExchange(const std::vector<Exchange>& ex, size_t& i, Exchange::Kind kind,
                             int32_t asked, const char* what, const char* name);
void CheckSentWords(const Exchange& e, const std::vector<uint32_t>& words, const char* name);
std::vector<uint8_t> CheckResponseReads(const std::vector<Exchange>& ex, size_t& i,
                                        const char* name);
void Require(bool condition, const char* what, const std::string& detail = "");

// The device whose interface the link's record names, if it is live.
Sim::Device* LinkedDevice();

// Bytes waiting in every device's IN queue; blocks every device has taken.
// Sets call.kept and, for "Read" and "ReadI16" on an open link, call.reply
// to what a single read would take: the linked device's queue, part after
// part as a read runs on, up to the first that sends no data.
void NoteReadFront(CallRecord& call, std::vector<uint8_t>& front);
size_t QueuedInBytes();
// The scenario events the devices have had so far.
size_t DeviceEvents();

// One call of NorvaneUsb by its name with at most one argument, recorded as
// CheckCall needs it, then checked. `takeNotes` first takes out of the
// printed text the simulation's notes the caller checks itself, so that the
// rest is the command's own.
void CallAndCheck(const std::string& name, int nlhs, TestHost::Array argument,
                  const std::function<void(std::string& printed)>& takeNotes);
size_t WrittenBlocks();

// Links opened by path that are open now.
size_t OpenPathLinks();
// Whether a link opened by path has device i's file open.
bool DeviceHeldByPathLink(size_t device);
// Whether every live handle is one an open link opened by path holds (with
// none open: nothing is held).
bool OnlyPathLinksHold();

// The platform holds at most one open link besides those opened by path,
// each with no more than its own handles, nothing half made, no device
// open twice, and no transfer is outstanding.
void CheckPlatform(const char* when);
// After a call: the platform as above; what the call printed, filled and
// left is what its command documents, and its result is made of the bytes
// the link's transfers delivered; a call whose arguments are refused sends
// and reads nothing; the call took no longer than its own transfers allow;
// its arguments are as they were.
void CheckCall(const CallRecord& call);
// After the unload hook has run: nothing is held.
void CheckUnloaded();
// After the final Close of an input: nothing is held and no device is open.
void CheckFinalClose(const TestHost::Outcome& close);

}  // namespace Fuzz

#endif  // NORVANE_FUZZ_INVARIANTS_H
