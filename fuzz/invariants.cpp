#include "fuzz/invariants.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gateway/gateway.h"
#include "link/framing.h"
#include "link/link.h"
#include "link/state.h"
#include "sim/world.h"

namespace fuzz {

const char* const kNames[] = {"Vers", "Open",    "Close",   "WriteCmd",
                              "Read", "ReadI16", "ExecCmd", "GetData"};
const size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);

namespace {

sim::World& W() {
  return sim::TheWorld();
}

constexpr uint64_t kMaxTransfersPerCall = 20;  // write, data, header, 17 body chunks

const char* const kMessages[] = {
    "",
    "Norvane::Connect true\n",
    "Norvane::Connect false\n",
    "NorvaneUsb close :: Does not support return parameter!!\n",
    "NorvaneUsb GetVers :: Number of return parameters!!\n",
};

// Checks a data result: empty, or rows x 1 of at most `limit` rows, each of
// `unit` bytes, within what the devices delivered. When `front` is given,
// the rows are exactly its first bytes, as words or 16-bit values.
void CheckColumn(const testhost::Outcome& out, const char* name, int64_t unit, int64_t limit,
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
  Require(static_cast<size_t>(rows * unit) <= delivered, "result longer than what arrived", name);
  if (front == nullptr) {
    return;
  }
  Require(static_cast<size_t>(rows * unit) <= front->size(), "result not from the reply", name);
  const std::vector<double> column = out.Column();
  for (int64_t k = 0; k < rows; ++k) {
    const uint8_t* p = front->data() + k * unit;
    const double expected =
        unit == 4 ? static_cast<double>(Norvane::LoadLe32(p)) : Norvane::LoadLe16Signed(p);
    Require(column[static_cast<size_t>(k)] == expected, "result differs from the reply", name);
  }
}

void CheckStatus(const testhost::Outcome& out, const char* name) {
  if (!out.Filled()) {
    return;
  }
  Require(out.Rows() == 1 && out.Columns() == 1, "status not a scalar", name);
  const double v = out.Column()[0];
  Require(v == 0.0 || v == 1.0, "status neither 0 nor 1", name);
}

}  // namespace

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "INVARIANT BROKEN: %s %s\n", what, detail.c_str());
  std::abort();
}

void Require(bool condition, const char* what, const std::string& detail) {
  if (!condition) {
    Fail(what, detail);
  }
}

const char* CommandLabel(int command) {
  if (command == kOtherCommand) {
    return "(another command)";
  }
  return command >= 0 ? kNames[command] : "(no command)";
}

sim::Device* LinkedDevice() {
  const auto id = reinterpret_cast<uintptr_t>(Norvane::deviceRecord.interfaceHandle);
  sim::Handle* h = W().Find(id, sim::HandleKind::WinUsb);
  return h != nullptr && h->device < W().devices.size() ? &W().devices[h->device] : nullptr;
}

void CheckPlatform(const char* when) {
  Require(W().Outstanding() == 0, "transfer outstanding", when);
  if (!W().violations.empty()) {
    Fail("platform misuse", std::string(when) + ": " + W().violations.front());
  }
  Require(W().LiveHandles(sim::HandleKind::InfoSet) == 0, "device information set left", when);
  Require(W().LiveHandles(sim::HandleKind::File) <= 1, "more than one file", when);
  Require(W().LiveHandles(sim::HandleKind::WinUsb) <= 1, "more than one interface", when);
  Require(W().LiveEvents() <= 2, "more than two events", when);
  Require(W().LiveHeapBlocks() == 0, "heap block left", when);
  uint32_t files = 0;
  for (const sim::Device& d : W().devices) {
    files += d.openFiles;
  }
  Require(files <= 1, "more than one device open", when);
  Require(testhost::LiveMatrices() == 0, "matrix left with the host", when);
}

void CheckCall(const CallRecord& call) {
  const testhost::Outcome& out = *call.out;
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
  if (call.nlhs != 1) {
    for (size_t i = 0; i < out.slots.size(); ++i) {
      Require(out.slots[i] == nullptr, "slot filled without exactly one result asked", label);
    }
  }

  static const std::vector<uint8_t> kNothing;
  const std::vector<uint8_t>* reply =
      call.kept > 0 ? nullptr : (call.reply != nullptr ? call.reply : &kNothing);
  switch (call.command) {
    case kOtherCommand:
      break;
    case -1:
      Require(out.printed.empty(), "text printed for no command", label);
      Require(!out.Filled(), "result for no command", label);
      Require(W().LiveHandles() == call.handlesBefore, "no command changed the link", label);
      break;
    case 0:  // Vers
      if (out.Filled()) {
        Require(out.Rows() == 3 && out.Columns() == 1, "version not 3 x 1");
        const std::vector<double> v = out.Column();
        Require(v[0] == gateway::VersionMajor() && v[1] == gateway::VersionMinor() && v[2] == 0,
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
        Require(W().LiveHandles(sim::HandleKind::File) == 1 &&
                    W().LiveHandles(sim::HandleKind::WinUsb) == 1 && W().LiveEvents() == 2,
                "open link without its handles");
        Require(Norvane::IsValid(Norvane::linkState.readDevice) &&
                    Norvane::IsValid(Norvane::linkState.writeDevice),
                "open link without its records");
      }
      break;
    }
    case 2:  // Close
      Require(!out.Filled(), "Close filled a result");
      Require(W().LiveHandles() == 0, "Close left handles or events");
      for (const sim::Device& d : W().devices) {
        Require(d.openFiles == 0, "Close left the device open");
      }
      break;
    case 3:  // WriteCmd
      CheckStatus(out, label);
      if (out.Filled() && out.Column()[0] == 1.0) {
        sim::Device* d = LinkedDevice();
        Require(d != nullptr && !d->written.empty(), "WriteCmd succeeded, nothing written");
        const sim::WrittenBlock& b = d->written.back();
        Require(b.bytes.size() == Norvane::kCommandBlockBytes && b.offered == b.bytes.size(),
                "WriteCmd succeeded with a partial block");
        const mxArray* words = call.words;
        Require(words != nullptr && mxIsUint32(words), "WriteCmd succeeded on refused arguments");
        const size_t w = mxGetNumberOfElements(words);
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
      CheckColumn(out, label, 4, 4096, call.delivered >= 4 ? call.delivered - 4 : 0, nullptr);
      break;
    default:  // GetData
      CheckColumn(out, label, 2, 262144, call.delivered, nullptr);
      break;
  }
}

void CheckUnloaded() {
  CheckPlatform("unload");
  Require(W().LiveHandles() == 0, "unload left handles or events");
}

void CheckFinalClose(const testhost::Outcome& close) {
  Require(close.problems.empty(), "host check at the final Close");
  CheckPlatform("final Close");
  Require(W().LiveHandles() == 0, "handles or events left after the final Close");
  for (const sim::Device& d : W().devices) {
    Require(d.openFiles == 0, "a device left open after the final Close");
  }
}

}  // namespace fuzz
