// The handlers of the link and data commands.
#include <exception>
#include <memory>
#include <new>

#include "gateway/gateway.h"
#include "gateway/results.h"
#include "link/exchange.h"
#include "link/link.h"
#include "link/links.h"
#include "link/status.h"
#include "wire/wire.h"

namespace Gateway {

namespace {

using Buffer = std::unique_ptr<uint8_t[]>;

// Per-call buffers are not cleared: only bytes a transfer delivered reach a
// result. Null when the heap is exhausted; the call then does nothing.
Buffer NewBuffer(int32_t bytes) {
  return Buffer(new (std::nothrow) uint8_t[bytes]);
}

// Where a command's arguments are: the link it names (none for the
// module's first commands, which act on the link of "Open") and the index
// of its data argument, the last one.
// The module's first commands give one result and no outcome; the others
// give the outcome too when a second result is asked for.
struct Target {
  Norvane::LinkNumber link;
  int data;
  bool outcome;
};
constexpr Target kFirstCommands = {Norvane::kOpenLink, 1, false};
constexpr Target kTypedCommands = {Norvane::kOpenLink, 1, true};

// The byte count of "Read" and "ReadI16": exactly one more argument, int32,
// whose first element is from 0 to the buffer's size.
bool AcceptCount(int nrhs, const mxArray* prhs[], int at, int32_t limit, int32_t& n) {
  if (nrhs != at + 1 || prhs[at] == nullptr || !mxIsInt32(prhs[at]) ||
      mxGetNumberOfElements(prhs[at]) < 1 || (at == 2 && mxIsComplex(prhs[at]))) {
    return false;
  }
  const auto* data = static_cast<const int32_t*>(mxGetData(prhs[at]));
  if (data == nullptr || data[0] < 0 || data[0] > limit) {
    return false;
  }
  n = data[0];
  return true;
}

// The command words: exactly one more argument, uint32, with no more words
// than a command block holds (a cut block would tell the device something
// else) and at least `least`.
bool AcceptWords(int nrhs, const mxArray* prhs[], int at, size_t least, const uint32_t*& words,
                 int32_t& w) {
  if (nrhs != at + 1 || prhs[at] == nullptr || !mxIsUint32(prhs[at])) {
    return false;
  }
  // Named, complex words are refused (MATLAB has complex integers): their
  // data is not the words a script means. The others take them as they
  // always did.
  if (at == 2 && mxIsComplex(prhs[at])) {
    return false;
  }
  const size_t count = mxGetNumberOfElements(prhs[at]);
  if (count < least || count > static_cast<size_t>(Wire::kMaxCommandWords)) {
    return false;
  }
  words = static_cast<const uint32_t*>(mxGetData(prhs[at]));
  if (words == nullptr && count > 0) {
    return false;
  }
  w = static_cast<int32_t>(count);
  return true;
}

// Places the bytes a command received in slot 1, as the command gives them.
using Place = void (*)(int, mxArray*[], const uint8_t*, int32_t);

// The typed commands give, when a second result is asked for, the outcome
// beside the result: 0 when the arguments were taken, the command block (if
// the command sends one) went out, the link is open and every transfer
// ended as it should, 1 when "Status" (or "LinkStatus") has
// something to tell. A script that asks for it needs no "Status" call after
// a command that went well.
// `done`: the arguments were taken and any command block went out.
void PlaceOutcome(mxArray* plhs[], Target target, bool done) {
  const Norvane::LinkNumber link = target.link;
  const bool well = done && Norvane::IsOpen(link) && Norvane::EndedWell(Norvane::RecordOf(link));
  // A slot is given only what the host made: one the host could not make
  // stays as the host left it.
  mxArray* outcome = Host::CreateDoubleMatrix(1, 1);
  if (outcome != nullptr) {
    *mxGetPr(outcome) = well ? 0 : 1;
    plhs[1] = outcome;
  }
}

void PlaceResult(int nlhs, mxArray* plhs[], const uint8_t* bytes, int32_t got, Place place,
                 Target target, bool done) {
  if (!target.outcome || nlhs != 2 || plhs == nullptr) {
    place(nlhs, plhs, bytes, got);
    return;
  }
  place(1, plhs, bytes, got);
  PlaceOutcome(plhs, target, done);
}

void ReadCommand(const char* name, Target target, int nlhs, mxArray* plhs[], int nrhs,
                 const mxArray* prhs[], int32_t bufferBytes, Place place) {
  Norvane::BeginCommand(target.link, name);
  int32_t got = 0;
  int32_t n = 0;
  Buffer buffer;
  // Named, a count is one number, as a script means it; the first
  // commands take the first element of any int32 array.
  const bool accepted = AcceptCount(nrhs, prhs, target.data, bufferBytes, n) &&
                        (target.data != 2 || mxGetNumberOfElements(prhs[2]) == 1);
  if (accepted && (buffer = NewBuffer(bufferBytes))) {
    got = Norvane::ReadData(target.link, n, buffer.get());
  }
  PlaceResult(nlhs, plhs, buffer.get(), got, place, target, accepted && buffer);
}

void Exchange(const char* name, Target target, int nlhs, mxArray* plhs[], int nrhs,
              const mxArray* prhs[], Place place) {
  Norvane::BeginCommand(target.link, name);
  int32_t got = 0;
  const uint32_t* words = nullptr;
  int32_t w = 0;
  Buffer response;
  const bool accepted = AcceptWords(nrhs, prhs, target.data, 0, words, w);
  bool sent = false;
  if (accepted && (response = NewBuffer(Norvane::kResponseBufferBytes))) {
    // The response is read whether or not the block went out, as the first
    // commands always did; the outcome tells a block that did not.
    sent = Norvane::SendCommand(target.link, w, words);
    got = Norvane::ReadResponse(target.link, response.get());
  }
  PlaceResult(nlhs, plhs, response.get(), got, place, target, sent);
}

void DataExchange(const char* name, Target target, int nlhs, mxArray* plhs[], int nrhs,
                  const mxArray* prhs[], Place place) {
  Norvane::BeginCommand(target.link, name);
  int32_t got = 0;
  const uint32_t* words = nullptr;
  int32_t w = 0;
  Buffer values;
  bool sent = false;
  if (AcceptWords(nrhs, prhs, target.data, Norvane::kDataWordsLeast, words, w)) {
    // Judged before anything is sent.
    const int32_t blocks = Norvane::DataBlocks(words);
    Buffer response;
    if (Norvane::DataBlocksWithin(blocks) && (values = NewBuffer(Norvane::kValueReadBytes)) &&
        (response = NewBuffer(Norvane::kResponseBufferBytes))) {
      sent = Norvane::SendCommand(target.link, w, words);
      got = Norvane::ReadData(target.link, blocks * Norvane::kDataBlockBytes, values.get());
      Norvane::ReadResponse(target.link, response.get());
    }
  }
  PlaceResult(nlhs, plhs, values.get(), got, place, target, sent);
}

// The typed commands name a link when they are given three arguments of
// which the first is a uint32 scalar, a link's number ("LinkOpen" and
// "LinkStatus" give it); a number of no open link (0 among them) reaches
// none. Otherwise they act on the link of "Open", as they always did.
Target TypedTarget(int nrhs, const mxArray* prhs[]) {
  if (nrhs != 3 || prhs[1] == nullptr || !mxIsUint32(prhs[1]) ||
      mxGetNumberOfElements(prhs[1]) != 1 || mxGetData(prhs[1]) == nullptr) {
    return kTypedCommands;
  }
  const uint32_t number = *static_cast<const uint32_t*>(mxGetData(prhs[1]));
  return {Norvane::LinkNumber{number == 0 ? Norvane::kNoLink : number}, 2, true};
}

bool Named(Target target) {
  return target.data == 2;
}

}  // namespace

void CloseOnUnload() {
  // Called by the host, outside mexFunction: the same last line as there.
  try {
    Norvane::CloseAll();
  } catch (const std::exception&) {
  }
}

void OpenLink(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
  // Registered before an open can succeed; the host keeps one hook per
  // module, so registering again only renews it.
  mexAtExit(CloseOnUnload);
  NumberThisLoad();
  BeginLinkCommand("Open");
  const bool ok = Norvane::Connect(true);
  const char* note = Norvane::PlatformNote();
  if (!ok && note[0] != '\0') {
    mexPrintf("%s\n", note);
  }
  mexPrintf(ok ? "Norvane::Connect true\n" : "Norvane::Connect false\n");
  PlaceStatus(nlhs, plhs, ok);
}

void CloseLink(int nlhs) {
  BeginLinkCommand("Close");
  Norvane::Close();
  if (nlhs >= 1) {
    mexPrintf("NorvaneUsb close :: Does not support return parameter!!\n");
  }
}

namespace {

// "WriteCmd" and "LinkWrite": 1 when the device took the block.
void Write(const char* name, Target target, int nlhs, mxArray* plhs[], int nrhs,
           const mxArray* prhs[]) {
  Norvane::BeginCommand(target.link, name);
  bool ok = false;
  const uint32_t* words = nullptr;
  int32_t w = 0;
  const bool accepted = AcceptWords(nrhs, prhs, target.data, 0, words, w);
  if (accepted) {
    ok = Norvane::SendCommand(target.link, w, words);
  }
  if (!target.outcome || nlhs != 2 || plhs == nullptr) {
    PlaceStatus(nlhs, plhs, ok);
    return;
  }
  PlaceStatus(1, plhs, ok);
  PlaceOutcome(plhs, target, ok);
}

}  // namespace

void WriteCmd(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  Write("WriteCmd", kFirstCommands, nlhs, plhs, nrhs, prhs);
}

void Read(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  ReadCommand("Read", kFirstCommands, nlhs, plhs, nrhs, prhs, Norvane::kWordReadBytes,
              PlaceWordsAsDoubles);
}

void ReadI16(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  ReadCommand("ReadI16", kFirstCommands, nlhs, plhs, nrhs, prhs, Norvane::kValueReadBytes,
              PlaceValuesAsDoubles);
}

void ExecCmd(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  Exchange("ExecCmd", kFirstCommands, nlhs, plhs, nrhs, prhs, PlaceWordsAsDoubles);
}

void GetData(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  DataExchange("GetData", kFirstCommands, nlhs, plhs, nrhs, prhs, PlaceValuesAsDoubles);
}

// Named, a typed command gives an empty result as a 0 x 1 column.
void ReadTyped(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const Target target = TypedTarget(nrhs, prhs);
  ReadCommand("ReadTyped", target, nlhs, plhs, nrhs, prhs, Norvane::kWordReadBytes,
              Named(target) ? PlaceWordsAsUint32Rows : PlaceWordsAsUint32);
}

void ReadI16Typed(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const Target target = TypedTarget(nrhs, prhs);
  ReadCommand("ReadI16Typed", target, nlhs, plhs, nrhs, prhs, Norvane::kValueReadBytes,
              Named(target) ? PlaceValuesAsInt16Rows : PlaceValuesAsInt16);
}

void ExecCmdTyped(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const Target target = TypedTarget(nrhs, prhs);
  Exchange("ExecCmdTyped", target, nlhs, plhs, nrhs, prhs,
           Named(target) ? PlaceWordsAsUint32Rows : PlaceWordsAsUint32);
}

void GetDataTyped(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const Target target = TypedTarget(nrhs, prhs);
  DataExchange("GetDataTyped", target, nlhs, plhs, nrhs, prhs,
               Named(target) ? PlaceValuesAsInt16Rows : PlaceValuesAsInt16);
}

void WriteCmdTyped(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  Write("WriteCmdTyped", TypedTarget(nrhs, prhs), nlhs, plhs, nrhs, prhs);
}

void LinkClose(int, mxArray*[], int nrhs, const mxArray* prhs[]) {
  if (nrhs == 2 && prhs[1] != nullptr && mxIsUint32(prhs[1]) &&
      mxGetNumberOfElements(prhs[1]) == 1 && mxGetData(prhs[1]) != nullptr) {
    Norvane::CloseLink({*static_cast<const uint32_t*>(mxGetData(prhs[1]))});
  }
}

}  // namespace Gateway
