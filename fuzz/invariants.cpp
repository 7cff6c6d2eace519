/*
 * Judges each fuzzed call to the gateway by comparing simulator state taken before the call with
 * what is found afterwards, and aborts on the first mismatch. CallAndCheck takes the snapshots,
 * clears the exchange log, makes the call and hands the filled CallRecord to CheckCall. That
 * checks the platform's handles first, then the command's result, then the printed text, the
 * logged transfers and the arguments. The transfer checks replay the expected sequence with a
 * cursor into the log, so order matters and nothing may be left over. The world, the ledger, the
 * exchange log and the link table are shared global state, so the snapshots must be taken before
 * the call.
 */
#include "fuzz/invariants.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gateway/gateway.h"
#include "link/link.h"
#include "link/seam/emulated/hook.h"
#include "link/seam/emulated/objects.h"
#include "link/seam/sim/ledger.h"
#include "link/state.h"
#include "sim/world.h"
#include "wire/wire.h"

namespace Fuzz {

// The switches in CheckCall, CheckExchanges and CheckMessage use these positions as plain numbers
// (3 is WriteCmd, 7 is GetData), so inserting or reordering a name means renumbering their cases.
const char* const kNames[] = {"Vers", "Open",    "Close",   "WriteCmd",
                              "Read", "ReadI16", "ExecCmd", "GetData"};
const size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);

namespace {

Sim::World& W() {
  return Sim::TheWorld();
}

SimSeam::Ledger& L() {
  return SimSeam::TheLedger();
}

// 1 + 1 + 1 + 17 = 20. CheckCall uses this as a coarse ceiling for any command; CheckExchanges
// then applies a tighter one from the transfers actually logged.
constexpr uint64_t kMaxTransfersPerCall = 20;  // write, data, header, 17 body chunks

// Chosen by index: 1 and 2 are Open's outcomes, 3 is Close's and 4 is Vers's. CheckCall also
// accepts a printed text only if it equals one entry in full, so two messages in one call fail.
const char* const kMessages[] = {
    "",
    "Norvane::Connect true\n",
    "Norvane::Connect false\n",
    "NorvaneUsb close :: Does not support return parameter!!\n",
    "NorvaneUsb GetVers :: Number of return parameters!!\n",
};

// Largest byte counts Read and ReadI16 accept. They agree with the row limits in CheckCall: 16384
// / 4 = 4096 words and 524288 / 2 = 262144 values.
constexpr int32_t kWordBufferBytes = 16384;
constexpr int32_t kValueBufferBytes = 524288;

// Checks a data result: empty, or rows x 1 of at most `limit` rows, each of
// `unit` bytes, within what the devices delivered. When `front` is given,
// the rows are exactly its first bytes, as words or 16-bit values.
void CheckColumn(const TestHost::Outcome& out, const char* name, int64_t unit, int64_t limit,
                 size_t delivered, const std::vector<uint8_t>* front) {
  if (!out.Filled()) {
    return;
  }
  const int64_t rows = out.Rows();
  if (rows == 0 && out.Columns() == 0) {
    return;
  }
  Require(out.Columns() == 1, "result not a column", name);
  Require(rows <= limit, "result longer than its buffer", name);
  // Compares whole units, so a trailing fragment is tolerated: with 7 bytes delivered and a unit
  // of 4, one row (4 bytes) passes and two rows (8 bytes) fail.
  Require(static_cast<size_t>(rows * unit) <= delivered, "result longer than what arrived", name);
  if (front == nullptr) {
    return;
  }
  // Has to come before the loop, which reads rows * unit bytes straight from the front of this
  // buffer.
  Require(static_cast<size_t>(rows * unit) <= front->size(), "result not from the reply", name);
  const std::vector<double> column = out.Column();
  for (int64_t k = 0; k < rows; ++k) {
    const uint8_t* p = front->data() + k * unit;
    // A double holds every 32-bit and 16-bit integer exactly, so the comparison below needs no
    // tolerance.
    const double expected =
        unit == 4 ? static_cast<double>(Wire::LoadLe32(p)) : Wire::LoadLe16Signed(p);
    Require(column[static_cast<size_t>(k)] == expected, "result differs from the reply", name);
  }
}

// The result is exactly the bytes one transfer delivered, as words (unit 4)
// or 16-bit values (unit 2): none of them an empty 0 x 0, otherwise a
// column of the whole units, at their offsets.
void CheckDelivered(const TestHost::Outcome& out, const char* name, int64_t unit,
                    const std::vector<uint8_t>& bytes) {
  if (!out.Filled()) {
    return;
  }
  if (bytes.empty()) {
    Require(out.Rows() == 0 && out.Columns() == 0, "result not empty with nothing delivered", name);
    return;
  }
  // The division drops an incomplete last unit: 7 bytes as words give 1 row. With 3 bytes it gives
  // 0 rows but still 1 column, which is distinct from the 0 x 0 required when nothing arrived.
  const auto rows = static_cast<int64_t>(bytes.size()) / unit;
  Require(out.Rows() == rows && out.Columns() == 1, "result not the delivered bytes' column", name);
  const std::vector<double> column = out.Column();
  for (int64_t k = 0; k < rows; ++k) {
    const uint8_t* p = bytes.data() + k * unit;
    const double expected =
        unit == 4 ? static_cast<double>(Wire::LoadLe32(p)) : Wire::LoadLe16Signed(p);
    Require(column[static_cast<size_t>(k)] == expected, "result differs from what was delivered",
            name);
  }
}

// The only argument after the name, as it was before the call.
const mxArray_tag* OnlyArgument(const CallRecord& call) {
  // CopyArguments skips null pointers, so exactly two copies, the name and one argument, are
  // needed for before[1] to be the argument. The returned pointer refers into the call record and
  // lives no longer than it.
  if (call.args.size() != 1 || call.args[0] == nullptr || call.before.size() != 2) {
    return nullptr;
  }
  return &call.before[1].copy;
}

// Whether the gateway takes a byte count from 0 to `limit`: exactly one
// int32 argument whose first element is in range.
bool CountAccepted(const CallRecord& call, int32_t limit, int32_t& n) {
  const mxArray_tag* a = OnlyArgument(call);
  if (a == nullptr || a->type != mxArray_tag::Class::Int32 || a->rows * a->columns < 1 ||
      call.noData) {
    return false;
  }
  // Only the first element counts; an array with more is judged by it alone. n is set even when it
  // then turns out to be out of range, so callers may use it only after a true result.
  std::memcpy(&n, a->storage.data(), 4);
  return n >= 0 && n <= limit;
}

// Whether the gateway takes command words: exactly one uint32 argument of
// `least` to 511 elements (its data given when there are any).
bool WordsAccepted(const CallRecord& call, size_t least, std::vector<uint32_t>& words) {
  const mxArray_tag* a = OnlyArgument(call);
  if (a == nullptr || a->type != mxArray_tag::Class::Uint32) {
    return false;
  }
  const auto count = static_cast<size_t>(a->rows * a->columns);
  // Zero words are acceptable when `least` is 0, and then it does not matter that the host gave no
  // data pointer.
  if (count < least || count > static_cast<size_t>(Wire::kMaxCommandWords) ||
      (count > 0 && call.noData)) {
    return false;
  }
  words.resize(count);
  if (count > 0) {
    std::memcpy(words.data(), a->storage.data(), 4 * count);
  }
  return true;
}

// Requires the exchange at the cursor to be the expected one and steps past it. `asked` is a word
// count for a send and a byte count for a read. Since Require aborts on a mismatch, the index
// below is in range.
const Exchange& Next(const std::vector<Exchange>& ex, size_t& i, Exchange::Kind kind, int32_t asked,
                     const char* what, const char* name) {
  Require(i < ex.size() && ex[i].kind == kind && ex[i].asked == asked, what, name);
  return ex[i++];
}

void CheckSent(const Exchange& e, const std::vector<uint32_t>& words, const char* name) {
  // The size is compared first so that memcmp stays inside both buffers, and the empty case avoids
  // passing it a null pointer.
  Require(e.bytes.size() == 4 * words.size() &&
              (words.empty() || std::memcmp(e.bytes.data(), words.data(), e.bytes.size()) == 0),
          "words sent are not the argument's", name);
}

// The reads of one response from exchange i on: the header, then the body
// it announces, or for one too long to return the body read away a buffer
// at a time up to the first short read. Returns the body's bytes, empty
// when there is none to return.
std::vector<uint8_t> CheckResponse(const std::vector<Exchange>& ex, size_t& i, const char* name) {
  const Exchange& header = Next(ex, i, Exchange::Read, 4, "response header not read", name);
  // A header cut short announces nothing, so no body read may follow, and ExecCmd's result must
  // then be empty.
  if (header.bytes.size() < 4) {
    return {};
  }
  const uint32_t n = Wire::ResponseWords(Wire::LoadLe32(header.bytes.data()));
  if (n == 0) {
    return {};
  }
  // The announced count includes the header word already read: n = 5 leaves 4 * 5 - 4 = 16 bytes.
  // With n = 1 a read of 0 bytes is still expected.
  const auto body = static_cast<int32_t>(4 * n - 4);
  if (n <= Norvane::kMaxResponseWords) {
    return Next(ex, i, Exchange::Read, body, "body not read as its header says", name).bytes;
  }
  for (int32_t left = body; left > 0;) {
    // Every chunk but the last is a full buffer, and the last asks just for the remainder. The
    // gateway must ask for exactly these sizes, because Next compares the requested count.
    const int32_t chunk = std::min(left, static_cast<int32_t>(Norvane::kResponseBufferBytes));
    const Exchange& e = Next(ex, i, Exchange::Read, chunk, "long body not read away", name);
    // A short read means the device has no more to give now, so a further read after it would show
    // up as a surplus transfer.
    if (e.bytes.size() < static_cast<size_t>(chunk)) {
      break;
    }
    left -= chunk;
  }
  return {};
}

// What the command asked of the link, and its result, against the exchanges.
void CheckExchanges(const CallRecord& call, const char* name) {
  if (call.command == kOtherCommand) {
    return;  // not modelled here; its own tests judge it
  }
  const std::vector<Exchange>& ex = *call.exchanges;
  const TestHost::Outcome& out = *call.out;
  // Cursor over the logged exchanges. A refused call never moves it, so the test after the switch
  // then demands an empty log.
  size_t i = 0;
  int32_t n = 0;
  std::vector<uint32_t> words;
  switch (call.command) {
    case 3:  // WriteCmd
      if (WordsAccepted(call, 0, words)) {
        const Exchange& sent = Next(ex, i, Exchange::Send, static_cast<int32_t>(words.size()),
                                    "WriteCmd sent no block", name);
        CheckSent(sent, words, name);
        // The status must mirror what the link reported for this send, failure included; a failed
        // send is not itself an error here.
        if (out.Filled()) {
          Require(out.Column()[0] == (sent.sent ? 1.0 : 0.0), "status differs from the send", name);
        }
      }
      break;
    case 4:  // Read
    case 5:  // ReadI16
      // Both commands take their count in bytes, not elements; only the limit and the width of the
      // resulting values differ.
      if (CountAccepted(call, call.command == 4 ? kWordBufferBytes : kValueBufferBytes, n)) {
        const Exchange& read = Next(ex, i, Exchange::Read, n, "the count asked was not read", name);
        CheckDelivered(out, name, call.command == 4 ? 4 : 2, read.bytes);
      }
      break;
    case 6:  // ExecCmd
      if (WordsAccepted(call, 0, words)) {
        // The response is expected whether or not the send succeeded, since the exchange's `sent`
        // flag is not consulted here.
        CheckSent(Next(ex, i, Exchange::Send, static_cast<int32_t>(words.size()),
                       "ExecCmd sent no block", name),
                  words, name);
        CheckDelivered(out, name, 4, CheckResponse(ex, i, name));
      }
      break;
    case 7:  // GetData
      // Four words are the least because words[2] and words[3] are read to work out the amount of
      // data.
      if (WordsAccepted(call, 4, words)) {
        // The subtraction is unsigned and then taken as signed: 10 and 13 give 3 blocks, a read of
        // 6144 bytes, while 5 and 3 wrap round to -2 and are refused. The upper limit of 256
        // blocks is 256 * 2048 = 524288 bytes, the value buffer's size.
        const auto blocks = static_cast<int32_t>(words[3] - words[2]);
        if (blocks < 0 || blocks > 256) {
          break;
        }
        CheckSent(Next(ex, i, Exchange::Send, static_cast<int32_t>(words.size()),
                       "GetData sent no block", name),
                  words, name);
        const Exchange& data =
            Next(ex, i, Exchange::Read, blocks * 2048, "data block not read as asked", name);
        CheckDelivered(out, name, 2, data.bytes);
        // The response must be read after the data, but its body is dropped: GetData's result is
        // the data block alone.
        CheckResponse(ex, i, name);
      }
      break;
    default:  // no command, Vers, Open, Close: no transfer
      break;
  }
  Require(i == ex.size(), i == 0 ? "a refused call sent or read" : "more transfers than its own",
          name);
  for (const Exchange& e : ex) {
    Require(e.link == &Norvane::links[0], "a command of the link of Open reached another link",
            name);
  }
  if (ex.empty()) {
    Require(call.writtenAfter == call.writtenBefore, "a call without transfers wrote", name);
    const bool releases = call.command == 1 || call.command == 2;  // Open, Close
    // QueuedInBytes counts the kept bytes too, so they are subtracted to leave the devices' own
    // queues. If 100 were queued with 36 kept and Close drops those, 64 - 0 still equals 100 - 36.
    // A device event may change the queues by itself, which excuses a difference.
    Require(call.queuedAfter - call.keptAfter == call.queuedBefore - call.kept ||
                call.eventsAfter != call.eventsBefore,
            "a call without transfers read", name);
    // Open and Close may release their own interface and lose its kept bytes, but those of links
    // opened by path must survive, hence the comparison with keptElsewhere.
    Require(call.keptAfter == call.kept || (releases && call.keptAfter == call.keptElsewhere),
            "a call without transfers took kept bytes", name);
  }
  // Each transfer waits at most kWaitMs, and one whose cancellation failed
  // may take until it ends.
  const uint64_t bound = ex.size() * (Norvane::kWaitMs + call.cancelledEndMs);
  Require(call.elapsedMs <= bound, "call waited longer than its transfers allow",
          std::string(name) + ": " + std::to_string(call.elapsedMs) + " ms for " +
              std::to_string(ex.size()) + " transfers");
}

// Only the call's own message: Vers's when not exactly one result is asked
// for, Close's when one is, Open's outcome; nothing else.
void CheckMessage(const CallRecord& call, const char* name) {
  const std::string& printed = call.out->printed;
  switch (call.command) {
    case 0:
      Require(printed == (call.nlhs != 1 ? kMessages[4] : ""), "Vers printed otherwise", printed);
      break;
    case 1:
      Require(printed == kMessages[1] || printed == kMessages[2], "Open printed otherwise",
              printed);
      break;
    case 2:
      Require(printed == (call.nlhs >= 1 ? kMessages[3] : ""), "Close printed otherwise", printed);
      break;
    default:
      Require(printed.empty(), "a message not the command's", std::string(name) + ": " + printed);
      break;
  }
}

// Compares the live arrays, the name included, with their copies, so the caller must keep the
// arrays alive until the checks are done.
void CheckArgumentsKept(const CallRecord& call, const char* name) {
  for (const ArgumentCopy& a : call.before) {
    const mxArray_tag& now = *a.array;
    Require(now.type == a.copy.type && now.rows == a.copy.rows && now.columns == a.copy.columns &&
                now.storage == a.copy.storage && now.madeByModule == a.copy.madeByModule,
            "an argument was changed", name);
  }
}

void CheckStatus(const TestHost::Outcome& out, const char* name) {
  if (!out.Filled()) {
    return;
  }
  // The shape is settled first, because the next line reads element 0.
  Require(out.Rows() == 1 && out.Columns() == 1, "status not a scalar", name);
  const double v = out.Column()[0];
  Require(v == 0.0 || v == 1.0, "status neither 0 nor 1", name);
}

}  // namespace

// Exposes the same cursor walk to checks outside this unit: i moves on by one with each match, and
// the reference points into `ex`.
const Exchange& NextExchange(const std::vector<Exchange>& ex, size_t& i, Exchange::Kind kind,
                             int32_t asked, const char* what, const char* name) {
  return Next(ex, i, kind, asked, what, name);
}

void CheckSentWords(const Exchange& e, const std::vector<uint32_t>& words, const char* name) {
  CheckSent(e, words, name);
}

std::vector<uint8_t> CheckResponseReads(const std::vector<Exchange>& ex, size_t& i,
                                        const char* name) {
  return CheckResponse(ex, i, name);
}

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "INVARIANT BROKEN: %s %s\n", what, detail.c_str());
  std::abort();
}

// The arguments are evaluated even when the condition holds. An expression that is valid only on
// failure must not be passed as the detail, and a `name` handed on as the detail must not be null.
void Require(bool condition, const char* what, const std::string& detail) {
  if (!condition) {
    Fail(what, detail);
  }
}

const char* CommandLabel(int command) {
  if (command == kOtherCommand) {
    return "(another command)";
  }
  // Negative values other than kOtherCommand get the placeholder. There is no upper check, so the
  // command has to be below kNameCount.
  return command >= 0 ? kNames[command] : "(no command)";
}

// Goes through the ledger rather than trusting the record: a handle that is not found there as a
// WinUsb interface, or whose device index is out of range, gives null. The pointer refers into the
// world's device vector.
Sim::Device* LinkedDevice() {
  const auto id = reinterpret_cast<uintptr_t>(Norvane::deviceRecord.interfaceHandle);
  SimSeam::Handle* h = L().Find(id, Emulated::Kind::WinUsb);
  return h != nullptr && h->device < W().devices.size() ? &W().devices[h->device] : nullptr;
}

// Must run before the call, while the queue is still untouched. call.reply ends up pointing at
// `front`, so the caller's vector has to outlive the checks.
void NoteReadFront(CallRecord& call, std::vector<uint8_t>& front) {
  call.kept = Emulated::KeptBytes();
  size_t keptHere = 0;
  if (const Emulated::Object* o =
          Emulated::FindObject(Norvane::deviceRecord.interfaceHandle, Emulated::Kind::WinUsb)) {
    for (const Emulated::Kept& k : o->kept) {
      keptHere += k.Size();
    }
  }
  // Total kept bytes less those of Open's own interface. The min keeps the unsigned subtraction
  // from wrapping.
  call.keptElsewhere = call.kept - std::min(keptHere, call.kept);
  Sim::Device* d = (call.command == 4 || call.command == 5) ? LinkedDevice() : nullptr;
  if (d == nullptr || d->in.empty() || !Norvane::IsValid(Norvane::linkState.readDevice)) {
    return;
  }
  for (const Sim::InTransfer& t : d->in) {
    // A stalled part or one that never completes contributes no bytes, so the walk stops before
    // adding it.
    if (t.stall || t.timing == Sim::Timing::Never) {
      break;
    }
    front.insert(front.end(), t.bytes.begin(), t.bytes.end());
    // These parts do deliver their bytes before the transfer ends, so they are added first and the
    // walk stops after them.
    if (t.timing == Sim::Timing::Fail || t.vanishes) {
      break;
    }
  }
  call.reply = &front;
}

// What the devices have sent or will send that no read has taken yet: their
// queues, and the rest of packets the host keeps for the next read.
size_t QueuedInBytes() {
  size_t n = Emulated::KeptBytes();
  for (const Sim::Device& d : W().devices) {
    for (const Sim::InTransfer& t : d.in) {
      n += t.bytes.size();
    }
  }
  return n;
}

size_t DeviceEvents() {
  size_t n = 0;
  for (const Sim::Device& d : W().devices) {
    n += d.nextEvent;
  }
  return n;
}

namespace {

int CommandIndex(const std::string& name) {
  // The match is exact, and anything else gives -1, never kOtherCommand. CallAndCheck therefore
  // holds a name outside the table to the rules for no command: nothing printed, no result, no
  // change in handles.
  for (size_t i = 0; i < kNameCount; ++i) {
    if (name == kNames[i]) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

// noData and cancelledEndMs keep their defaults here, so the checks assume that the host yields
// argument data and that no failed cancellation prolongs a transfer.
void CallAndCheck(const std::string& name, int nlhs, TestHost::Array argument,
                  const std::function<void(std::string& printed)>& takeNotes) {
  TestHost::Array text = TestHost::Text(name);
  std::vector<const mxArray*> argv = {text.get()};
  // A null argument means the call is made with the name alone, not with a null pointer as its
  // argument.
  if (argument) {
    argv.push_back(argument.get());
  }
  CallRecord call;
  call.command = CommandIndex(name);
  call.nlhs = nlhs;
  call.words = argument.get();
  call.args.assign(argv.begin() + 1, argv.end());
  call.before = CopyArguments(argv);
  call.handlesBefore = L().LiveHandles();
  call.queuedBefore = QueuedInBytes();
  call.eventsBefore = DeviceEvents();
  call.writtenBefore = WrittenBlocks();
  std::vector<uint8_t> front;
  NoteReadFront(call, front);
  const uint64_t start = W().nowMs;
  // Clears the log right before the call so that it holds this call's transfers and no earlier
  // ones.
  ClearExchanges();
  TestHost::Outcome out = TestHost::Call(nlhs, argv);
  // Must come before CheckCall, which accepts nothing in the printed text beyond the command's own
  // message.
  takeNotes(out.printed);
  call.out = &out;
  call.exchanges = &Exchanges();
  call.elapsedMs = W().nowMs - start;
  call.queuedAfter = QueuedInBytes();
  call.eventsAfter = DeviceEvents();
  call.keptAfter = Emulated::KeptBytes();
  call.writtenAfter = WrittenBlocks();
  for (const Exchange& e : Exchanges()) {
    call.delivered += e.kind == Exchange::Read ? e.bytes.size() : 0;
  }
  CheckCall(call);
}

size_t WrittenBlocks() {
  size_t n = 0;
  for (const Sim::Device& d : W().devices) {
    n += d.written.size();
  }
  return n;
}

size_t OpenPathLinks() {
  size_t n = 0;
  // Starts at 1 because entry 0 is the link that Open and the eight commands use.
  for (int32_t i = 1; i < Norvane::kLinkEntries; ++i) {
    n += Norvane::IsValid(Norvane::links[i].state.readDevice) ? 1 : 0;
  }
  return n;
}

namespace {

uintptr_t Id(const void* handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

// Whether the live handle is one a link opened by path holds: its file, its
// interface or one of its events.
bool HeldByPathLink(uintptr_t handle) {
  for (int32_t i = 1; i < Norvane::kLinkEntries; ++i) {
    const Norvane::Link& link = Norvane::links[i];
    // Closed entries are skipped so that a handle value in one cannot account for a live handle.
    if (!Norvane::IsValid(link.state.readDevice)) {
      continue;
    }
    if (handle == Id(link.state.deviceFile) || handle == Id(link.record.interfaceHandle) ||
        handle == Id(link.state.readEvent) || handle == Id(link.state.writeEvent)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool DeviceHeldByPathLink(size_t device) {
  for (int32_t i = 1; i < Norvane::kLinkEntries; ++i) {
    const Norvane::Link& link = Norvane::links[i];
    if (!Norvane::IsValid(link.state.readDevice)) {
      continue;
    }
    // The ledger ties the link's file handle to a device index, which is then compared with the
    // one asked about.
    const SimSeam::Handle* h = L().Find(Id(link.state.deviceFile), Emulated::Kind::File);
    if (h != nullptr && h->device == device) {
      return true;
    }
  }
  return false;
}

bool OnlyPathLinksHold() {
  for (const auto& entry : L().handles) {
    if (!HeldByPathLink(entry.first)) {
      return false;
    }
  }
  return true;
}

// With no link opened by path these are the one link's bounds; each link
// opened by path may hold as much again, and no device is open twice.
void CheckPlatform(const char* when) {
  Require(L().Outstanding() == 0, "transfer outstanding", when);
  // Written as an if with Fail because Require would evaluate front() even on an empty list.
  if (!L().violations.empty()) {
    Fail("platform misuse", std::string(when) + ": " + L().violations.front());
  }
  const size_t paths = OpenPathLinks();
  Require(L().LiveHandles(Emulated::Kind::InfoSet) == 0, "device information set left", when);
  // These are upper bounds, as Open's link may be closed: with 2 links opened by path, at most 3
  // files, 3 interfaces and 6 events may be live.
  Require(L().LiveHandles(Emulated::Kind::File) <= 1 + paths, "more than one file", when);
  Require(L().LiveHandles(Emulated::Kind::WinUsb) <= 1 + paths, "more than one interface", when);
  Require(L().LiveEvents() <= 2 * (1 + paths), "more than two events", when);
  Require(L().LiveHeapBlocks() == 0, "heap block left", when);
  uint32_t files = 0;
  for (const Sim::Device& d : W().devices) {
    files += d.openFiles;
    Require(d.openFiles <= 1, "a device open twice", when);
  }
  Require(files <= 1 + paths, "more than one device open", when);
  Require(TestHost::LiveMatrices() == 0, "matrix left with the host", when);
}

// The order goes from general to particular, so a leak or platform misuse is reported before a
// wrong result. The record's `out` and `exchanges` must both be set.
void CheckCall(const CallRecord& call) {
  const TestHost::Outcome& out = *call.out;
  const char* label = CommandLabel(call.command);
  for (const std::string& p : out.problems) {
    Fail("host check", std::string(label) + ": " + p);
  }
  CheckPlatform(label);
  Require(call.elapsedMs <= kMaxTransfersPerCall * Norvane::kWaitMs, "call waited too long", label);
  bool known = false;
  for (const char* m : kMessages) {
    known = known || out.printed == m;
  }
  Require(known, "unknown message", out.printed);
  // The newer commands give a second result (the typed ones' outcome);
  // the link steps judge those.
  if (call.nlhs != 1 && !(call.command == kOtherCommand && call.nlhs == 2)) {
    for (size_t i = 0; i < out.slots.size(); ++i) {
      Require(out.slots[i] == nullptr, "slot filled without exactly one result asked", label);
    }
  }

  static const std::vector<uint8_t> kNothing;
  // Bytes kept from an earlier read would come ahead of the queue, so any kept bytes switch off
  // the content comparison. Otherwise a missing reply is replaced by an empty one, against which a
  // result with rows fails.
  const std::vector<uint8_t>* reply =
      call.kept > 0 ? nullptr : (call.reply != nullptr ? call.reply : &kNothing);
  switch (call.command) {
    case kOtherCommand:
      break;
    case -1:
      Require(out.printed.empty(), "text printed for no command", label);
      Require(!out.Filled(), "result for no command", label);
      Require(L().LiveHandles() == call.handlesBefore, "no command changed the link", label);
      break;
    case 0:  // Vers
      if (out.Filled()) {
        Require(out.Rows() == 3 && out.Columns() == 1, "version not 3 x 1");
        const std::vector<double> v = out.Column();
        Require(v[0] == Gateway::VersionMajor() && v[1] == Gateway::VersionMinor() && v[2] == 0,
                "version differs");
      }
      break;
    case 1: {  // Open
      const bool opened = out.printed == kMessages[1];
      Require(opened || out.printed == kMessages[2], "Open printed no outcome", out.printed);
      CheckStatus(out, label);
      if (out.Filled()) {
        Require((out.Column()[0] == 1.0) == opened, "status differs from the message");
      }
      if (opened) {
        // Its own handles, beside those of each link opened by path.
        const size_t links = 1 + OpenPathLinks();
        Require(L().LiveHandles(Emulated::Kind::File) == links &&
                    L().LiveHandles(Emulated::Kind::WinUsb) == links &&
                    L().LiveEvents() == 2 * links,
                "open link without its handles");
        Require(Norvane::IsValid(Norvane::linkState.readDevice) &&
                    Norvane::IsValid(Norvane::linkState.writeDevice),
                "open link without its records");
      }
      break;
    }
    case 2:  // Close: the link of "Open"; those opened by path stay
      Require(!out.Filled(), "Close filled a result");
      Require(OnlyPathLinksHold(), "Close left handles or events");
      for (size_t i = 0; i < W().devices.size(); ++i) {
        Require(W().devices[i].openFiles == 0 || DeviceHeldByPathLink(i),
                "Close left the device open");
      }
      break;
    case 3:  // WriteCmd
      CheckStatus(out, label);
      if (out.Filled() && out.Column()[0] == 1.0) {
        Sim::Device* d = LinkedDevice();
        Require(d != nullptr && !d->written.empty(), "WriteCmd succeeded, nothing written");
        // A successful WriteCmd is the latest write, so its block is the last one the linked
        // device took.
        const Sim::WrittenBlock& b = d->written.back();
        Require(b.bytes.size() == Wire::kBlockBytes && b.offered == b.bytes.size(),
                "WriteCmd succeeded with a partial block");
        const mxArray* words = call.words;
        Require(words != nullptr && mxIsUint32(words), "WriteCmd succeeded on refused arguments");
        const size_t w = mxGetNumberOfElements(words);
        // The block begins with its payload length in bytes, low byte first. For 200 words that is
        // 800, stored as 32 and 3, since 32 + 256 * 3 = 800; the words follow at offset 2.
        Require(b.bytes[0] + 256u * b.bytes[1] == 4 * w, "block length differs");
        if (w > 0) {
          Require(std::memcmp(b.bytes.data() + 2, mxGetData(words), 4 * w) == 0,
                  "block words differ");
        }
      }
      break;
    case 4:  // Read
      CheckColumn(out, label, 4, 4096, call.delivered, reply);
      break;
    case 5:  // ReadI16
      CheckColumn(out, label, 2, 262144, call.delivered, reply);
      break;
    case 6:  // ExecCmd: the header arrived too, and is never returned
      // The guard keeps the unsigned subtraction from wrapping when fewer than 4 bytes of header
      // arrived.
      CheckColumn(out, label, 4, 4096, call.delivered >= 4 ? call.delivered - 4 : 0, nullptr);
      break;
    default:  // GetData
      // `delivered` also counts the response read after the data, so this bound is loose;
      // CheckExchanges compares the result with the data read itself.
      CheckColumn(out, label, 2, 262144, call.delivered, nullptr);
      break;
  }
  CheckMessage(call, label);
  CheckExchanges(call, label);
  CheckArgumentsKept(call, label);
}

// Copies each array by value. Nulls are left out, so positions match argv only when it contains
// none.
std::vector<ArgumentCopy> CopyArguments(const std::vector<const mxArray*>& argv) {
  std::vector<ArgumentCopy> copies;
  for (const mxArray* a : argv) {
    if (a != nullptr) {
      copies.push_back({a, *a});
    }
  }
  return copies;
}

void CheckUnloaded() {
  CheckPlatform("unload");
  // Stricter than after a Close: handles of links opened by path must be gone too.
  Require(L().LiveHandles() == 0, "unload left handles or events");
}

void CheckFinalClose(const TestHost::Outcome& close) {
  Require(close.problems.empty(), "host check at the final Close");
  CheckPlatform("final Close");
  // Links opened by path may still hold their handles and devices at this point; Close ends just
  // the link of Open.
  Require(OnlyPathLinksHold(), "handles or events left after the final Close");
  for (size_t i = 0; i < W().devices.size(); ++i) {
    Require(W().devices[i].openFiles == 0 || DeviceHeldByPathLink(i),
            "a device left open after the final Close");
  }
}

}  // namespace Fuzz
