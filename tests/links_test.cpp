// Several devices at once, through mexFunction against the simulated
// device: what a device path tells, links opened by path beside the link of
// "Open", each call going to its own device, a fault on one device leaving
// the others working, the refusals of an open by path, the outcome the typed
// commands give beside their results, and every link closed at unload.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gateway/gateway.h"
#include "link/links.h"
#include "tests/support/link_fixture.h"

namespace {

using Sim::Timing;
using Words = std::vector<uint32_t>;

constexpr uint32_t kBadCommand = 22;
constexpr uint32_t kGenFailure = 31;

std::string PathOf(int i) {
  return "\\\\?\\usb#vid_1234&pid_abcd#board" + std::to_string(i) +
         "#{e63702f7-adb0-4991-a6e3-a1ac0d274644}";
}

// --- What a path tells ------------------------------------------------------------

struct PathCase {
  const char* path;
  bool ids;
  uint16_t vendor;
  uint16_t product;
  std::string serial;
};

TEST(DescribePath, TellsTheIdsAndTheSerialNumberOfAWindowsPath) {
  const PathCase cases[] = {
      {"\\\\?\\usb#vid_04b4&pid_1004#SN0042#{e63702f7-adb0-4991-a6e3-a1ac0d274644}", true, 0x04b4,
       0x1004, "SN0042"},
      // Either case, as Windows gives either.
      {"\\\\?\\USB#VID_04B4&PID_00F1#A1#{E63702F7-ADB0-4991-A6E3-A1AC0D274644}", true, 0x04b4,
       0x00f1, "A1"},
      // An interface of a composite device: no serial number in its
      // instance, which Windows made up.
      {"\\\\?\\usb#vid_1234&pid_5678&mi_00#7&2a0b3c4d&0&0000#{e63702f7-adb0-4991-a6e3-"
       "a1ac0d274644}",
       true, 0x1234, 0x5678, ""},
      // A device without a serial number.
      {"\\\\?\\usb#vid_1234&pid_5678#5&1f2e3d4c&0&2#{e63702f7-adb0-4991-a6e3-a1ac0d274644}", true,
       0x1234, 0x5678, ""},
      {"\\\\?\\usb#vid_0000&pid_0000#sim0", true, 0, 0, "sim0"},
      {"\\\\?\\usb#vid_0000&pid_0000", true, 0, 0, ""},
      // The libusb platform's paths, and paths that only look alike.
      {"usb:1-2.3:0", false, 0, 0, ""},
      {"\\\\?\\usb#sim#0", false, 0, 0, ""},
      {"\\\\?\\usb#vid_12g4&pid_5678#x#{g}", false, 0, 0, ""},
      {"\\\\?\\usb#vid_1234&pad_5678#x#{g}", false, 0, 0, ""},
      {"\\\\?\\usb#vid_123", false, 0, 0, ""},
      {"", false, 0, 0, ""},
  };
  for (const PathCase& c : cases) {
    const Norvane::PathIds ids = Norvane::DescribePath(c.path);
    EXPECT_EQ(ids.ids, c.ids) << c.path;
    EXPECT_EQ(ids.vendor, c.vendor) << c.path;
    EXPECT_EQ(ids.product, c.product) << c.path;
    EXPECT_EQ(std::string(c.path).substr(ids.serialAt, ids.serialLength), c.serial) << c.path;
  }
}

// --- Links by path ------------------------------------------------------------

// What "LinkOpen" gave.
struct Opened {
  uint32_t link = 0;
  std::string outcome;
  double openError = -1;
  std::string openReason;
};

class LinksTest : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    TestHost::HostChecks().filledSlots = 2;
  }
  void TearDown() override {
    TestHost::HostChecks().filledSlots = 1;
    Norvane::CloseAll();
    LinkFixture::TearDown();
  }

  // Adds device i at PathOf(i).
  Sim::Device& AddBoard(int i) { return AddDevice(PathOf(i)); }

  Opened LinkOpen(const std::string& path) {
    const TestHost::Array arg = TestHost::Text(path);
    const TestHost::Outcome out = Run(1, "LinkOpen", {arg.get()});
    Opened o;
    if (!out.Filled()) {
      ADD_FAILURE() << "LinkOpen gave no result";
      return o;
    }
    const mxArray* s = out.slots[0];
    EXPECT_EQ(s->fields, (std::vector<std::string>{"link", "outcome", "openError", "openReason"}));
    const mxArray* link = TestHost::Field(s, "link");
    EXPECT_EQ(link->type, mxArray_tag::Class::Uint32);
    o.link = *static_cast<const uint32_t*>(mxGetData(link));
    o.outcome = TestHost::TextOf(TestHost::Field(s, "outcome"));
    o.openError = TestHost::ScalarOf(TestHost::Field(s, "openError"));
    o.openReason = TestHost::TextOf(TestHost::Field(s, "openReason"));
    return o;
  }

  uint32_t MustOpen(const std::string& path) {
    const Opened o = LinkOpen(path);
    EXPECT_EQ(o.outcome, "open") << path << ": " << o.openReason;
    EXPECT_NE(o.link, 0u);
    return o.link;
  }

  // NorvaneUsb(command, uint32(link), arg) with two results: the result in
  // slot 1 (a 0 x 1 column when empty) and the outcome in slot 2.
  TestHost::Outcome OnLink(const std::string& command, uint32_t link, const mxArray* arg) {
    const TestHost::Array number = TestHost::Uint32({link});
    return Run(2, command, {number.get(), arg});
  }
  Words Exec(uint32_t link, const Words& words, double* outcome = nullptr) {
    const TestHost::Array arg = TestHost::Uint32(words);
    const TestHost::Outcome out = OnLink("ExecCmdTyped", link, arg.get());
    if (outcome != nullptr) {
      *outcome = out.Filled(1) ? TestHost::ScalarOf(out.slots[1]) : -1;
    }
    if (out.Filled()) {
      EXPECT_EQ(out.Columns(), 1) << "a named link's result is a column, even empty";
    }
    return out.Filled() ? out.Uint32Column() : Words{0xDEAD};
  }

  // "LinkStatus" of a link: open, path, command, and the errors of its
  // transfers in order.
  struct LinkView {
    double open = -1;
    uint32_t link = 0;
    std::string path;
    std::string command;
    std::vector<double> errors;
    std::vector<double> gaveUp;
  };
  LinkView Status(uint32_t link) {
    const TestHost::Array number = TestHost::Uint32({link});
    const TestHost::Outcome out = Run(1, "LinkStatus", {number.get()});
    LinkView v;
    if (!out.Filled()) {
      ADD_FAILURE() << "LinkStatus gave no result";
      return v;
    }
    const mxArray* s = out.slots[0];
    EXPECT_EQ(s->fields, (std::vector<std::string>{"open", "link", "path", "command", "transfers",
                                                   "dropped", "responseWords"}));
    v.open = TestHost::ScalarOf(TestHost::Field(s, "open"));
    v.link = *static_cast<const uint32_t*>(mxGetData(TestHost::Field(s, "link")));
    v.path = TestHost::TextOf(TestHost::Field(s, "path"));
    v.command = TestHost::TextOf(TestHost::Field(s, "command"));
    const mxArray* t = TestHost::Field(s, "transfers");
    for (int64_t i = 0; t != nullptr && i < t->rows * t->columns; ++i) {
      v.errors.push_back(TestHost::ScalarOf(TestHost::Field(t, "error", static_cast<size_t>(i))));
      v.gaveUp.push_back(TestHost::ScalarOf(TestHost::Field(t, "gaveUp", static_cast<size_t>(i))));
    }
    return v;
  }

  double StatusOpen() {
    const TestHost::Outcome out = Run(1, "Status");
    return out.Filled() ? TestHost::ScalarOf(TestHost::Field(out.slots[0], "open")) : -1;
  }
};

TEST_F(LinksTest, ListDevicesGivesEachPathWithWhatItTells) {
  AddBoard(0);
  AddDevice("usb:1-2:0");
  const TestHost::Outcome out = Run(1, "ListDevices");
  ASSERT_TRUE(out.Filled());
  const mxArray* list = out.slots[0];
  EXPECT_EQ(list->fields, (std::vector<std::string>{"path", "vendorId", "productId", "serial"}));
  ASSERT_EQ(list->rows, 2);
  EXPECT_EQ(list->columns, 1);
  EXPECT_EQ(TestHost::TextOf(TestHost::Field(list, "path", 0)), PathOf(0));
  EXPECT_EQ(TestHost::ScalarOf(TestHost::Field(list, "vendorId", 0)), 0x1234);
  EXPECT_EQ(TestHost::ScalarOf(TestHost::Field(list, "productId", 0)), 0xabcd);
  EXPECT_EQ(TestHost::TextOf(TestHost::Field(list, "serial", 0)), "board0");
  EXPECT_EQ(TestHost::TextOf(TestHost::Field(list, "path", 1)), "usb:1-2:0");
  EXPECT_EQ(TestHost::Field(list, "vendorId", 1)->rows, 0);
  EXPECT_EQ(TestHost::Field(list, "productId", 1)->rows, 0);
  EXPECT_EQ(TestHost::TextOf(TestHost::Field(list, "serial", 1)), "");
}

TEST_F(LinksTest, ListDevicesOfNothingIsAnEmptyStructArray) {
  const TestHost::Outcome out = Run(1, "ListDevices");
  ASSERT_TRUE(out.Filled());
  EXPECT_EQ(out.Rows(), 0);
  EXPECT_EQ(out.Columns(), 1);
  EXPECT_EQ(out.slots[0]->fields,
            (std::vector<std::string>{"path", "vendorId", "productId", "serial"}));
}

// Two boards answer differently; interleaved calls each reach their own, and
// the link of "Open" works beside them on a third.
TEST_F(LinksTest, EachCallGoesToItsOwnDevice) {
  for (int i = 0; i < 3; ++i) {
    AddBoard(i);
  }
  Open();  // board 0, the first present
  const uint32_t a = MustOpen(PathOf(1));
  const uint32_t b = MustOpen(PathOf(2));
  EXPECT_NE(a, b);
  for (uint32_t round = 0; round < 3; ++round) {
    device(0).SendResponse({100 + round});
    device(1).SendResponse({200 + round});
    device(2).SendResponse({300 + round});
    double outcome = -1;
    EXPECT_EQ(Exec(b, {round}, &outcome), Words{300 + round});
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(ColumnOf("ExecCmd", {round}), std::vector<double>{100.0 + round});
    EXPECT_EQ(Exec(a, {round}, &outcome), Words{200 + round});
    EXPECT_EQ(outcome, 0);
  }
  EXPECT_EQ(device(1).written.size(), 3u);
  EXPECT_EQ(device(2).written.size(), 3u);
  EXPECT_EQ(Status(a).path, PathOf(1));
  EXPECT_EQ(Status(a).command, "ExecCmdTyped");
  // "Status" is the link of "Open"'s, which the named links leave alone.
  const TestHost::Outcome status = Run(1, "Status");
  EXPECT_EQ(TestHost::TextOf(TestHost::Field(status.slots[0], "command")), "ExecCmd");
}

// Each kind of fault on one board, met between calls to another that go on
// working; the faulty one's own record says what happened.
struct FaultCase {
  const char* label;
  void (*fault)(Sim::Device&);
  double error;   // of the faulty link's last transfer
  double gaveUp;  // of it
};

void Unplugged(Sim::Device& d) {
  d.SendFailure(kBadCommand);
}
void Stalled(Sim::Device& d) {
  d.Stall();
}
void Silent(Sim::Device&) {}

class LinkFaults : public LinksTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(LinkFaults, LeaveTheOtherDevicesWorking) {
  const FaultCase& c = GetParam();
  AddBoard(0);
  AddBoard(1);
  const uint32_t good = MustOpen(PathOf(0));
  const uint32_t bad = MustOpen(PathOf(1));
  device(0).SendResponse({1});
  c.fault(device(1));
  device(0).SendResponse({2});
  double outcome = -1;
  EXPECT_EQ(Exec(good, {1}, &outcome), Words{1});
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(Exec(bad, {1}, &outcome), Words{});
  EXPECT_EQ(outcome, 1);
  const LinkView v = Status(bad);
  ASSERT_FALSE(v.errors.empty());
  EXPECT_EQ(v.errors.back(), c.error);
  EXPECT_EQ(v.gaveUp.back(), c.gaveUp);
  EXPECT_EQ(Exec(good, {2}, &outcome), Words{2});
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(Status(good).errors, (std::vector<double>{0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(OneDevice, LinkFaults,
                         testing::Values(FaultCase{"unplugged", Unplugged, kBadCommand, 0},
                                         FaultCase{"stalled", Stalled, kGenFailure, 0},
                                         FaultCase{"timed_out", Silent, 0, 1}),
                         [](const testing::TestParamInfo<FaultCase>& row) {
                           return std::string(row.param.label);
                         });

TEST_F(LinksTest, AnOpenByPathIsRefusedWithItsReason) {
  AddBoard(0);
  const uint32_t held = MustOpen(PathOf(0));
  struct Refusal {
    std::string path;
    std::string outcome;
    double error;
    std::string reason;
  };
  const Refusal refusals[] = {
      {PathOf(0), "busy", 170, "the device is already open in this module"},
      {PathOf(9), "notPresent", 2, "no device of the Norvane interface class has this path"},
      {"", "notPresent", 2, "no device of the Norvane interface class has this path"},
  };
  for (const Refusal& r : refusals) {
    const Opened o = LinkOpen(r.path);
    EXPECT_EQ(o.link, 0u) << r.path;
    EXPECT_EQ(o.outcome, r.outcome) << r.path;
    EXPECT_EQ(o.openError, r.error) << r.path;
    EXPECT_EQ(o.openReason, r.reason) << r.path;
  }
  // The refusals left the open link as it was.
  device(0).SendResponse({5});
  EXPECT_EQ(Exec(held, {1}), Words{5});
}

TEST_F(LinksTest, OpenRefusesTheDeviceALinkHoldsAsBusy) {
  AddBoard(0);
  MustOpen(PathOf(0));
  const TestHost::Outcome out = Run(1, "Open");
  EXPECT_EQ(out.Column(), std::vector<double>{0});
  const TestHost::Outcome status = Run(1, "Status");
  EXPECT_EQ(TestHost::ScalarOf(TestHost::Field(status.slots[0], "openError")), 170);
  EXPECT_EQ(TestHost::TextOf(TestHost::Field(status.slots[0], "openReason")),
            "the device is already open in this module");
  // And a path-open of the device "Open" holds is busy too.
  TestHost::Unload();
  Open();
  EXPECT_EQ(LinkOpen(PathOf(0)).outcome, "busy");
}

TEST_F(LinksTest, AFailedOpenByPathLeavesTheRecordOfOpenAsItWas) {
  AddBoard(0);
  Open();
  LinkOpen(PathOf(7));
  const TestHost::Outcome status = Run(1, "Status");
  EXPECT_EQ(TestHost::ScalarOf(TestHost::Field(status.slots[0], "openError")), 0);
  EXPECT_EQ(TestHost::TextOf(TestHost::Field(status.slots[0], "openReason")), "");
}

TEST_F(LinksTest, SixteenLinksOpenByPathAndNoMore) {
  for (int i = 0; i <= Norvane::kMaxPathLinks; ++i) {
    AddBoard(i);
  }
  std::vector<uint32_t> numbers;
  for (int i = 0; i < Norvane::kMaxPathLinks; ++i) {
    numbers.push_back(MustOpen(PathOf(i)));
  }
  const Opened full = LinkOpen(PathOf(Norvane::kMaxPathLinks));
  EXPECT_EQ(full.outcome, "full");
  EXPECT_EQ(full.link, 0u);
  EXPECT_EQ(full.openReason,
            "every link is in use: the module keeps at most 16 devices open by path");
  // Closing one makes room, and the new link gets a number of its own.
  const TestHost::Array first = TestHost::Uint32({numbers[0]});
  Run(0, "LinkClose", {first.get()});
  const uint32_t again = MustOpen(PathOf(Norvane::kMaxPathLinks));
  for (uint32_t n : numbers) {
    EXPECT_NE(again, n);
  }
  // The closed number reaches no link, not even the one now in its entry.
  double outcome = -1;
  EXPECT_EQ(Exec(numbers[0], {1}, &outcome), Words{});
  EXPECT_EQ(outcome, 1);
  EXPECT_EQ(device(Norvane::kMaxPathLinks).written.size(), 0u);
  EXPECT_EQ(Status(numbers[0]).open, 0);
}

// A number that names no link: the commands act on nothing (not on the
// link of "Open") and say so.
TEST_F(LinksTest, ANumberOfNoLinkReachesNoDevice) {
  AddBoard(0);
  Open();
  const TestHost::Array words = TestHost::Uint32({1});
  const TestHost::Array doubleNumber = TestHost::Doubles({1});
  const TestHost::Array zero = TestHost::Uint32({0});
  const TestHost::Array unknown = TestHost::Uint32({99});
  for (const mxArray* number : {doubleNumber.get(), zero.get(), unknown.get()}) {
    for (const char* command : {"ExecCmdTyped", "WriteCmdTyped", "GetDataTyped"}) {
      const TestHost::Outcome out = Run(2, command, {number, words.get()});
      ASSERT_TRUE(out.Filled(1)) << command;
      EXPECT_EQ(TestHost::ScalarOf(out.slots[1]), 1) << command;
    }
  }
  EXPECT_EQ(device(0).written.size(), 0u);
}

TEST_F(LinksTest, ClosingALinkReleasesItsDeviceAlone) {
  AddBoard(0);
  AddBoard(1);
  const uint32_t a = MustOpen(PathOf(0));
  const uint32_t b = MustOpen(PathOf(1));
  const TestHost::Array number = TestHost::Uint32({a});
  Run(0, "LinkClose", {number.get()});
  EXPECT_EQ(Status(a).open, 0);
  EXPECT_EQ(Status(b).open, 1);
  EXPECT_EQ(device(0).openFiles, 0u);
  EXPECT_EQ(device(1).openFiles, 1u);
  // Closed, its device may be opened again, by either way.
  MustOpen(PathOf(0));
}

TEST_F(LinksTest, UnloadingClosesEveryLink) {
  for (int i = 0; i < 3; ++i) {
    AddBoard(i);
  }
  Open();
  MustOpen(PathOf(1));
  MustOpen(PathOf(2));
  TestHost::Unload();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(device(static_cast<size_t>(i)).openFiles, 0u) << i;
  }
  EXPECT_EQ(StatusOpen(), 0);
  ExpectLinkClosed();
}

// Named, the typed commands take a count of one number and real words only
// (MATLAB has complex integers); refused, they send nothing and say so.
TEST_F(LinksTest, NamedTypedCommandsRefuseComplexWordsAndCountsOfMore) {
  AddBoard(0);
  const uint32_t link = MustOpen(PathOf(0));
  TestHost::Array complexWords = TestHost::Uint32({1});
  complexWords->complex = true;
  TestHost::Array complexCount = TestHost::Int32({4});
  complexCount->complex = true;
  const TestHost::Array counts = TestHost::Int32({4, 4});
  const std::vector<std::pair<const char*, const mxArray*>> refused = {
      {"ExecCmdTyped", complexWords.get()}, {"WriteCmdTyped", complexWords.get()},
      {"ReadTyped", complexCount.get()},    {"ReadI16Typed", counts.get()},
      {"ReadTyped", counts.get()},
  };
  for (const auto& call : refused) {
    const TestHost::Outcome out = OnLink(call.first, link, call.second);
    ASSERT_TRUE(out.Filled(1)) << call.first;
    EXPECT_EQ(TestHost::ScalarOf(out.slots[1]), 1) << call.first;
  }
  EXPECT_EQ(device(0).written.size(), 0u);
  EXPECT_TRUE(Status(link).errors.empty()) << "a refused command made a transfer";
}

// The link of "Open" has a number for each open, by which the typed
// commands reach it; a number of an earlier open reaches nothing.
TEST_F(LinksTest, TheLinkOfOpenIsNamedByTheNumberOfItsOpen) {
  AddBoard(0);
  EXPECT_EQ(Status(0).link, 0u);
  Open();
  const LinkView first = Status(0);
  EXPECT_NE(first.link, 0u);
  EXPECT_EQ(first.path, PathOf(0));
  device(0).SendResponse({4});
  EXPECT_EQ(Exec(first.link, {1}), Words{4});
  EXPECT_EQ(Status(first.link).command, "ExecCmdTyped");
  Open();
  const uint32_t second = Status(0).link;
  EXPECT_NE(second, first.link);
  double outcome = -1;
  EXPECT_EQ(Exec(first.link, {1}, &outcome), Words{});
  EXPECT_EQ(outcome, 1);
  EXPECT_EQ(device(0).written.size(), 1u);
  // Its number closes no link of "Open": "Close" does.
  const TestHost::Array number = TestHost::Uint32({second});
  Run(0, "LinkClose", {number.get()});
  EXPECT_EQ(StatusOpen(), 1);
  Run(0, "Close");
  EXPECT_EQ(Status(second).open, 0);
}

// The typed commands of the link of "Open" give their outcome second; the
// module's first commands give one result, as they always did.
TEST_F(LinksTest, TypedCommandsGiveTheOutcomeSecond) {
  AddBoard(0);
  Open();
  const TestHost::Array one = TestHost::Uint32({1});
  device(0).SendResponse({7});
  TestHost::Outcome out = Run(2, "ExecCmdTyped", {one.get()});
  EXPECT_EQ(out.Uint32Column(), Words{7});
  EXPECT_EQ(TestHost::ScalarOf(out.slots[1]), 0);
  out = Run(2, "ExecCmdTyped", {one.get()});  // no answer: the wait gives up
  EXPECT_EQ(TestHost::ScalarOf(out.slots[1]), 1);
  device(0).SendResponse({7});
  out = Run(2, "ExecCmd", {one.get()});
  EXPECT_FALSE(out.Filled(0));
  EXPECT_FALSE(out.Filled(1));
}

// A host that cannot make the outcome's double matrix: the outcome's slot
// stays as the host left it, named link or not (Run fails on a slot holding
// what the module did not make, a null among them).
TEST_F(LinksTest, AnOutcomeTheHostCannotMakeLeavesItsSlotAlone) {
  AddBoard(0);
  Open();
  const TestHost::Array words = TestHost::Uint32({1, 2, 0, 1});
  const TestHost::Array count = TestHost::Int32({4});
  const TestHost::Array open = TestHost::Uint32({Status(0).link});
  const std::vector<std::pair<const char*, const mxArray*>> calls = {
      {"ExecCmdTyped", words.get()}, {"WriteCmdTyped", words.get()}, {"ReadTyped", count.get()},
      {"ReadI16Typed", count.get()}, {"GetDataTyped", words.get()},
  };
  for (const auto& call : calls) {
    for (const bool named : {false, true}) {
      TestHost::HostFaults().noMatrix = true;
      const TestHost::Outcome out =
          named ? Run(2, call.first, {open.get(), call.second}) : Run(2, call.first, {call.second});
      TestHost::HostFaults() = {};
      EXPECT_FALSE(out.Filled(1)) << call.first;
    }
  }
}

// A number kept across an unload names no link of the next load, whether
// the load opens "Open" first or a path first.
TEST_F(LinksTest, ANumberKeptAcrossAnUnloadReachesNoLinkOfTheNextLoad) {
  AddBoard(0);
  AddBoard(1);
  for (const bool openFirst : {true, false}) {
    if (openFirst) {
      Open();
    }
    const uint32_t kept = MustOpen(PathOf(1));
    TestHost::Unload();
    ReloadModule();
    // The next load starts in another millisecond, as any real one does.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (openFirst) {
      Open();
    }
    const uint32_t now = MustOpen(PathOf(1));
    EXPECT_NE(now, kept) << (openFirst ? "Open first" : "a path first");
    device(1).SendResponse({7});
    double outcome = -1;
    EXPECT_EQ(Exec(kept, {1}, &outcome), Words{}) << (openFirst ? "Open first" : "a path first");
    EXPECT_EQ(outcome, 1);
    TestHost::Unload();
    ReloadModule();
  }
  EXPECT_TRUE(device(1).written.empty()) << "a kept number reached the new load's link";
}

// A command block that never went out (no memory for it) is no command that
// went well, whatever the transfers after it did: the outcome says so.
TEST_F(LinksTest, ABlockThatDidNotGoOutGivesTheOutcomeOne) {
  AddBoard(0);
  Open();
  const TestHost::Array words = TestHost::Uint32({1, 2, 0, 1});
  const TestHost::Array open = TestHost::Uint32({Status(0).link});
  for (const char* command : {"ExecCmdTyped", "GetDataTyped", "WriteCmdTyped"}) {
    for (const bool named : {false, true}) {
      device(0).Send(std::vector<uint8_t>(2048, 1));
      device(0).SendResponse({7});
      ledger().FailNext(Emulated::Op::HeapAlloc);
      const TestHost::Outcome out =
          named ? Run(2, command, {open.get(), words.get()}) : Run(2, command, {words.get()});
      ASSERT_TRUE(out.Filled(1)) << command;
      EXPECT_EQ(TestHost::ScalarOf(out.slots[1]), 1) << command << (named ? ", named" : "");
      device(0).in.clear();
    }
  }
  EXPECT_TRUE(device(0).written.empty());
}

}  // namespace
