// The firmware of a scenario's device behind the real module: how it answers
// the module's commands (replies, generated data, faults, answers that change
// from match to match, unmatched blocks) and what its transcript says.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/noise.h"
#include "sim/scenario.h"
#include "tests/support/files.h"
#include "tests/support/link_fixture.h"
#include "tests/support/transcript_summary.h"
#include "wire/wire.h"

namespace {

using Words = std::vector<uint32_t>;

using TestSupport::ReadAll;

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "norvane_scenario_" + name;
}

// --- The scenario's device behind the real module --------------------------------

class ScenarioDevice : public LinkFixture {
 protected:
  // A device of these replies; `top` and `fields` are further fields of
  // the scenario and of the device, each ending in a comma.
  void Load(const std::string& text, const std::string& top = "", const std::string& fields = "") {
    std::remove(transcript_.c_str());
    Sim::Scenario s;
    std::string error;
    const std::string full = "{" + top + "\"realTime\": false, \"transcript\": \"" + transcript_ +
                             "\", \"device\": {" + fields + "\"replies\": " + text + "}}";
    ASSERT_TRUE(Sim::ParseScenario(full, "", s, error)) << error;
    Sim::ApplyScenario(world(), std::move(s));
  }
  std::vector<double> Exec(const Words& words) { return ColumnOf("ExecCmd", words); }
  std::vector<double> Data(const Words& words) { return ColumnOf("GetData", words); }
  double Write(const Words& words) {
    auto arg = TestHost::Uint32(words);
    TestHost::Outcome o = Run(1, "WriteCmd", {arg.get()});
    return o.Filled() ? o.Column().at(0) : -1;
  }
  // The data block a command brings, `long` bytes included, read whole as
  // values: "WriteCmd", then "ReadI16" of all its bytes.
  std::vector<double> Block(const Words& command, size_t bytes) {
    EXPECT_EQ(Write(command), 1);
    auto n = TestHost::Int32({static_cast<int32_t>(bytes)});
    TestHost::Outcome o = Run(1, "ReadI16", {n.get()});
    return o.Filled() ? o.Column() : std::vector<double>{-1};
  }
  // The transcript, an event a line (tests/support/transcript_summary.h).
  std::string Transcript() const { return TestSupport::Summary(ReadAll(transcript_)); }

  // One file per test: CTest runs tests side by side.
  std::string transcript_ = TestSupport::TestFile("norvane_scenario_");
};

TEST_F(ScenarioDevice, RepliesGoByTheFirstRuleThatMatches) {
  Load(R"([{"match": [7, "*", 9], "response": {"body": [1, "0xFFFFFFFF"]}},
           {"match": [7, "..."], "response": {"body": [2]}},
           {"match": [8], "response": {}},
           {"match": [5, "*"]}])");
  Open();
  EXPECT_EQ(Exec({7, 123, 9}), (std::vector<double>{1, 4294967295.0}));
  EXPECT_EQ(Exec({7, 123, 9, 10}), (std::vector<double>{2}));
  EXPECT_EQ(Exec({7}), (std::vector<double>{2}));
  EXPECT_TRUE(Exec({8}).empty());  // header alone: empty result
  EXPECT_EQ(Write({5, 6}), 1);     // a rule without a reply: taken, nothing said
  EXPECT_TRUE(device().in.empty());
  EXPECT_EQ(Transcript(),
            "open\n"
            "command 3 7 123 9\nresponse 196608 1 4294967295\n"
            "command 4 7 123 9 10\nresponse 131072 2\n"
            "command 1 7\nresponse 131072 2\n"
            "command 1 8\nresponse 65536\n"
            "command 2 5 6\n");
}

TEST_F(ScenarioDevice, AnnotationsOfRulesAndTheirPartsChangeNothing) {
  Load(R"([{"description": "identify", "match": [1],
            "response": {"$schema": "x", "description": "two words", "body": [5, 6]}},
           {"match": [48, 0, 0, 1], "write": {"description": "at once"},
            "data": {"description": "a ramp", "ramp": {"description": "by 2", "step": 2},
                     "noise": {"description": "none", "amplitude": 0}},
            "response": {"body": [0]}},
           {"match": [48, 0, 1, 2],
            "data": {"sine": {"description": "flat", "amplitude": 0, "offset": 9}},
            "response": {}}])");
  Open();
  EXPECT_EQ(Exec({1}), (std::vector<double>{5, 6}));
  const std::vector<double> ramp = Data({48, 0, 0, 1});
  ASSERT_EQ(ramp.size(), 1024u);
  EXPECT_EQ(ramp[0], 0);
  EXPECT_EQ(ramp[3], 6);
  const std::vector<double> flat = Data({48, 0, 1, 2});
  ASSERT_FALSE(flat.empty());
  EXPECT_EQ(flat[0], 9);
}

TEST_F(ScenarioDevice, HexWordsHaveOneToEightDigitsOfEitherCase) {
  Load(R"([{"match": ["0x1", "0xabcDEF12"],
            "response": {"body": ["0x0", "0x00000000", "0xFFFFFFFF", "0x7f"]}}])");
  Open();
  EXPECT_EQ(Exec({1, 0xabcdef12}), (std::vector<double>{0, 0, 4294967295.0, 127}));
}

TEST_F(ScenarioDevice, ExplicitHeaderIsSentAsGiven) {
  Load(R"([{"match": ["..."], "response": {"header": "0x00030007", "body": [4, 5]}}])");
  Open();
  EXPECT_EQ(Exec({1}), (std::vector<double>{4, 5}));
}

struct DataCase {
  const char* name;
  const char* data;
  Words command;
  size_t rows;
  std::vector<double> head;  // the first values
};

void PrintTo(const DataCase& c, std::ostream* os) {
  *os << c.name;
}

class GeneratedData : public ScenarioDevice, public ::testing::WithParamInterface<DataCase> {};

TEST_P(GeneratedData, FillsTheBlockTheCommandAsksFor) {
  Load(std::string(R"([{"match": [2, "..."], "data": )") + GetParam().data +
       R"(, "response": {"body": [0]}}])");
  Open();
  const std::vector<double> got = Data(GetParam().command);
  ASSERT_EQ(got.size(), GetParam().rows);
  for (size_t i = 0; i < GetParam().head.size(); ++i) {
    EXPECT_EQ(got[i], GetParam().head[i]) << "value " << i;
  }
  // The response after the block was read away: nothing is left.
  EXPECT_TRUE(device().in.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, GeneratedData,
    ::testing::Values(
        DataCase{"constant", R"({"constant": -5})", {2, 0, 3, 4}, 1024, {-5, -5, -5}},
        DataCase{"values_repeat", R"({"values": [1, -2, 3]})", {2, 0, 0, 2}, 2048, {1, -2, 3, 1}},
        DataCase{"ramp_wraps",
                 R"({"ramp": {"start": 32766, "step": 1}})",
                 {2, 0, 0, 1},
                 1024,
                 {32766, 32767, -32768, -32767}},
        DataCase{"sine_quarter_periods",
                 R"({"sine": {"amplitude": 1000, "period": 4, "offset": 10}})",
                 {2, 0, 0, 1},
                 1024,
                 {10, 1010, 10, -990}},
        DataCase{"sine_phase_and_clamp",
                 R"({"sine": {"amplitude": 40000, "period": 8, "phase": 1.5707963267948966}})",
                 {2, 0, 0, 1},
                 1024,
                 {32767}},
        DataCase{"sine_of_the_shortest_period",
                 R"({"sine": {"amplitude": 1000, "period": 2, "phase": 1.5707963267948966}})",
                 {2, 0, 0, 1},
                 1024,
                 {1000, -1000, 1000}},
        DataCase{"sine_of_a_huge_period",
                 R"({"sine": {"amplitude": 1000, "period": 1e308}})",
                 {2, 0, 0, 1},
                 1024,
                 {0, 0, 0}},
        DataCase{"blocks_override_sends_fewer",
                 R"({"constant": 1, "blocks": 2, "zlp": true})",
                 {2, 0, 0, 4},
                 2048,
                 {1}},
        DataCase{"zero_blocks", R"({"constant": 1})", {2, 0, 5, 5}, 0, {}},
        DataCase{"short", R"({"constant": 1, "short": 4})", {2, 0, 0, 1}, 1022, {1}},
        DataCase{"long_continues_signal_into_the_header_read",
                 R"({"ramp": {"start": 0}, "long": 4})",
                 {2, 0, 0, 1},
                 1024,
                 {0, 1}},
        // Rounding is half away from zero, as std::round, at the ties and
        // just below them; amplitude 0 makes the offset every value.
        DataCase{"tie_rounds_up",
                 R"({"sine": {"amplitude": 0, "offset": 2.5}})",
                 {2, 0, 0, 1},
                 1024,
                 {3, 3}},
        DataCase{"negative_tie_rounds_down",
                 R"({"sine": {"amplitude": 0, "offset": -2.5}})",
                 {2, 0, 0, 1},
                 1024,
                 {-3, -3}},
        DataCase{"below_a_tie_rounds_to_zero",
                 R"({"sine": {"amplitude": 0, "offset": 0.49999999999999994}})",
                 {2, 0, 0, 1},
                 1024,
                 {0, 0}},
        DataCase{"tie_at_the_top_stays_in_range",
                 R"({"sine": {"amplitude": 0, "offset": 32766.5}})",
                 {2, 0, 0, 1},
                 1024,
                 {32767}},
        DataCase{"tie_at_the_bottom_stays_in_range",
                 R"({"sine": {"amplitude": 0, "offset": -32767.5}})",
                 {2, 0, 0, 1},
                 1024,
                 {-32768}}),
    [](const ::testing::TestParamInfo<DataCase>& p) { return std::string(p.param.name); });

TEST_F(ScenarioDevice, NoiseIsSeededBoundedAndGoesOnFromBlockToBlock) {
  Load(R"([{"match": ["..."], "data": {"constant": 100, "noise": {"amplitude": 3, "seed": 7}},
            "response": {}}])");
  Open();
  const std::vector<double> first = Data({2, 0, 0, 1});
  const std::vector<double> second = Data({2, 0, 0, 1});
  ASSERT_EQ(first.size(), 1024u);
  bool varies = false;
  for (double v : first) {
    EXPECT_LE(std::fabs(v - 100), 3);
    varies = varies || v != first[0];
  }
  EXPECT_TRUE(varies);
  EXPECT_NE(first, second);
  // The same seed gives the same run.
  Run(0, "Close");
  Load(R"([{"match": ["..."], "data": {"constant": 100, "noise": {"amplitude": 3, "seed": 7}},
            "response": {}}])");
  Open();
  EXPECT_EQ(Data({2, 0, 0, 1}), first);
}

// A block is the signal from sample 0 whatever blocks came before it,
// smaller or larger, and its `long` bytes go on with it.
TEST_F(ScenarioDevice, EveryBlockStartsTheSignalAgainWhateverCameBefore) {
  Load(R"([{"match": [2, "..."], "data": {"ramp": {"start": 0}, "long": 4}}])");
  Open();
  for (uint32_t b : {2u, 1u, 3u, 255u, 0u, 2u}) {
    std::vector<double> expected(b * 1024 + 2);
    for (size_t k = 0; k < expected.size(); ++k) {
      expected[k] = static_cast<int16_t>(static_cast<uint16_t>(k));
    }
    EXPECT_EQ(Block({2, 0, 0, b}, b * 2048 + 4), expected) << "B = " << b;
  }
  EXPECT_TRUE(device().in.empty());
}

// A data block shares the rule's prepared signal rather than copying it.
// Taken from the queue as a read takes it, it keeps its bytes when a larger
// block makes the signal anew, and when the scenario that made it, its
// rules and its device are gone; so does what a read leaves of it.
TEST(PreparedSignal, ABlockTakenKeepsItsBytesWhenTheSignalGrowsAndTheScenarioGoes) {
  Sim::Scenario s;
  std::string error;
  ASSERT_TRUE(Sim::ParseScenario(R"({"realTime": false, "device": {"replies": [
      {"match": [2, "..."], "data": {"ramp": {"start": 0}}}]}})",
                                 "", s, error))
      << error;
  const std::vector<uint32_t> sizes = {1, 2, 255, 3, 256};
  std::vector<Sim::InTransfer> taken;
  for (uint32_t b : sizes) {
    Sim::Device& d = s.devices.at(0);
    const uint32_t words[] = {2, 0, 0, b};
    std::vector<uint8_t> block(Wire::kBlockBytes);
    ASSERT_TRUE(Wire::PackCommandBlock(4, words, block.data()));
    d.onWrite(d, block);
    ASSERT_EQ(d.in.size(), 1u) << "B = " << b;
    taken.push_back(std::move(d.in.front()));
    d.in.pop_front();
  }
  const Sim::PartBytes rest = Sim::PartBytes::Rest(std::move(taken[2].bytes), 3000);
  s = Sim::Scenario();
  // The ramp's value k, little-endian, is byte 2k and 2k + 1.
  const auto ramp = [](size_t from, size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
      const size_t at = from + i;
      bytes[i] = static_cast<uint8_t>(at % 2 == 0 ? at / 2 : at / 2 >> 8);
    }
    return bytes;
  };
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (i != 2) {
      EXPECT_EQ(std::vector<uint8_t>(taken[i].bytes), ramp(0, sizes[i] * Wire::kBlockBytes))
          << "B = " << sizes[i];
    }
  }
  EXPECT_EQ(std::vector<uint8_t>(rest), ramp(3000, 255 * Wire::kBlockBytes - 3000));
}

struct NoisyCase {
  const char* name;
  const char* data;  // a signal whose every value is `plain`, with noise
  double plain;
  int64_t amplitude;
  uint32_t seed;
};

void PrintTo(const NoisyCase& c, std::ostream* os) {
  *os << c.name;
}

class NoisyData : public ScenarioDevice, public ::testing::WithParamInterface<NoisyCase> {};

// The noise is one draw of the seeded generator per value, in order, the
// values a `long` part adds included, going on from block to block; the sum
// is rounded (half away from zero) and clamped.
TEST_P(NoisyData, IsOneDrawPerValueInOrderAddedBeforeRounding) {
  const NoisyCase& c = GetParam();
  Load(std::string(R"([{"match": [2, "..."], "data": )") + c.data + "}]");
  Open();
  Sim::NoiseSource rng(c.seed);
  std::uniform_int_distribution<int64_t> draw(-c.amplitude, c.amplitude);
  for (uint32_t b : {1u, 2u}) {
    // A long part of 3 bytes: 2 more values made, one and a half sent.
    std::vector<double> expected(b * 1024 + 2);
    for (double& v : expected) {
      v = std::min(32767.0,
                   std::max(-32768.0, std::round(c.plain + static_cast<double>(draw(rng)))));
    }
    expected.pop_back();  // "ReadI16" leaves the odd byte
    EXPECT_EQ(Block({2, 0, 0, b}, b * 2048 + 3), expected) << "B = " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, NoisyData,
    ::testing::Values(
        NoisyCase{"constant",
                  R"({"constant": 100, "noise": {"amplitude": 3, "seed": 7}, "long": 3})", 100, 3,
                  7},
        NoisyCase{"constant_clamped_at_the_top",
                  R"({"constant": 32767, "noise": {"amplitude": 300, "seed": 1}, "long": 3})",
                  32767, 300, 1},
        NoisyCase{"values_clamped_at_the_bottom",
                  R"({"values": [-32768], "noise": {"amplitude": 65535, "seed": 9}, "long": 3})",
                  -32768, 65535, 9},
        NoisyCase{"sine_on_a_tie",
                  R"({"sine": {"amplitude": 0, "offset": 0.5},
                      "noise": {"amplitude": 1, "seed": 3}, "long": 3})",
                  0.5, 1, 3},
        NoisyCase{"sine_on_a_negative_tie",
                  R"({"sine": {"amplitude": 0, "offset": -2.5},
                      "noise": {"amplitude": 2, "seed": 4294967295}, "long": 3})",
                  -2.5, 2, 4294967295u}),
    [](const ::testing::TestParamInfo<NoisyCase>& p) { return std::string(p.param.name); });

TEST_F(ScenarioDevice, DelayWithinTheWaitStillArrives) {
  Load(R"([{"match": ["..."], "response": {"body": [1], "delay": 9000}}])");
  Open();
  const uint64_t before = world().nowMs;
  EXPECT_EQ(Exec({1}), (std::vector<double>{1}));
  EXPECT_EQ(world().nowMs - before, 9000u);
}

TEST_F(ScenarioDevice, SilentResponseTimesOut) {
  Load(R"([{"match": ["..."], "response": {"silent": true}}])");
  Open();
  const uint64_t before = world().nowMs;
  EXPECT_TRUE(Exec({1}).empty());
  EXPECT_GE(world().nowMs - before, 10000u);
  EXPECT_EQ(Transcript(), "open\ncommand 1 1\nresponse 65536 (silent)\n");
}

TEST_F(ScenarioDevice, DelayBeyondTheWaitLosesTheReplyToTheNextRead) {
  Load(R"([{"match": [1], "response": {"body": [5], "delay": 15000}}])");
  Open();
  EXPECT_TRUE(Exec({1}).empty());
}

TEST_F(ScenarioDevice, ShortAndLongResponses) {
  Load(R"([{"match": [1], "response": {"body": [1, 2, 3], "short": 4}},
           {"match": [2], "response": {"body": [1, 2, 3], "long": 8}}])");
  Open();
  EXPECT_EQ(Exec({1}), (std::vector<double>{1, 2}));
  EXPECT_EQ(Exec({2}), (std::vector<double>{1, 2, 3}));
  auto asked = TestHost::Int32({16});
  const TestHost::Outcome next = Run(1, "Read", {asked.get()});
  EXPECT_EQ(next.Column(), (std::vector<double>{0, 0}))
      << "the extra 8 bytes wait for the next read";
}

// A header alone: the body read of 0 bytes asks for a packet. A zero-length
// packet after the header ends it at once; without one it waits out the
// 10 s. Either way the exchanges stay in step.
struct HeaderOnlyCase {
  const char* name;
  const char* response;
  const char* logged;
  uint64_t ms;
};

void PrintTo(const HeaderOnlyCase& c, std::ostream* os) {
  *os << c.name;
}

class HeaderOnlyResponse : public ScenarioDevice,
                           public ::testing::WithParamInterface<HeaderOnlyCase> {};

TEST_P(HeaderOnlyResponse, TwoInARowStayInStep) {
  Load(std::string(R"([{"match": [1], "response": )") + GetParam().response +
       R"(}, {"match": [2], "response": {"body": [5]}}])");
  Open();
  for (int i = 0; i < 2; ++i) {
    const uint64_t before = world().nowMs;
    EXPECT_TRUE(Exec({1}).empty());
    EXPECT_EQ(world().nowMs - before, GetParam().ms);
  }
  EXPECT_EQ(Exec({2}), (std::vector<double>{5}));
  EXPECT_EQ(Transcript(), std::string("open\ncommand 1 1\n") + GetParam().logged +
                              "\ncommand 1 1\n" + GetParam().logged +
                              "\ncommand 1 2\nresponse 131072 5\n");
}

INSTANTIATE_TEST_SUITE_P(
    Styles, HeaderOnlyResponse,
    ::testing::Values(HeaderOnlyCase{"zlp", R"({"zlp": true})", "response 65536 (zlp)", 0},
                      HeaderOnlyCase{"no_zlp", "{}", "response 65536", 10000}),
    [](const ::testing::TestParamInfo<HeaderOnlyCase>& p) { return std::string(p.param.name); });

// A data block of whole packets, shorter than asked for, does not end the
// read: the response runs on into it, as on hardware. The exchange's own
// header read then finds nothing; the next exchange is in step.
TEST_F(ScenarioDevice, AShortDataBlockOfWholePacketsRunsOnIntoTheResponse) {
  Load(R"([{"match": [2, "..."], "data": {"constant": 1, "blocks": 2}, "response": {}},
           {"match": [3], "response": {"body": [9]}}])");
  Open();
  const uint64_t before = world().nowMs;
  const std::vector<double> got = Data({2, 0, 0, 4});
  ASSERT_EQ(got.size(), 2050u) << "4096 bytes of data and the 4-byte header";
  EXPECT_EQ(got[2047], 1);
  EXPECT_EQ(got[2048], 0) << "the header 0x00010000, as two values";
  EXPECT_EQ(got[2049], 1);
  EXPECT_EQ(world().nowMs - before, 10000u) << "the header read waited for nothing";
  EXPECT_EQ(Exec({3}), (std::vector<double>{9}));
}

// A stalled pipe stays halted, for every later exchange, until an Open
// resets it.
TEST_F(ScenarioDevice, AStallLastsUntilTheNextOpen) {
  Load(R"([{"match": [1], "response": {"stall": true}},
           {"match": [2], "response": {"body": [7]}}])");
  Open();
  EXPECT_TRUE(Exec({1}).empty());
  EXPECT_TRUE(Exec({2}).empty());
  EXPECT_TRUE(device().Halted(0x81));
  Run(0, "Close");
  Open();
  EXPECT_EQ(Exec({2}), (std::vector<double>{7}));
  EXPECT_EQ(Transcript(),
            "open\ncommand 1 1\nresponse 65536 (stall)\ncommand 1 2\n"
            "dropped\nclose\nopen\ncommand 1 2\nresponse 131072 7\n");
  EXPECT_TRUE(device().in.empty()) << "no reply of the halted time is left to surface";
}

TEST_F(ScenarioDevice, ReplyTransferThatFails) {
  Load(R"([{"match": ["..."], "response": {"body": [1], "error": 22}}])");
  Open();
  EXPECT_TRUE(Exec({1}).empty());
}

struct WriteCase {
  const char* name;
  const char* write;
  const char* logged;  // the transcript's second line
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteFault : public ScenarioDevice, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteFault, FailsTheWriteAndQueuesNoReply) {
  Load(std::string(R"([{"match": [9], "write": )") + GetParam().write +
       R"(, "response": {"body": [1]}}])");
  Open();
  EXPECT_EQ(Write({9}), 0);
  EXPECT_TRUE(device().in.empty());
  EXPECT_EQ(Transcript(), std::string("open\ncommand 1 9\n") + GetParam().logged + "\n");
  // Other commands are taken.
  EXPECT_EQ(Write({8}), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WriteFault,
    ::testing::Values(WriteCase{"refuse", R"({"refuse": true})", "write refused (error 31)"},
                      WriteCase{"error", R"({"error": 5})", "write refused (error 5)"},
                      WriteCase{"hang", R"({"hang": true})", "write never taken"},
                      WriteCase{"takes_part", R"({"takes": 100})", "write took 100 of 2048 bytes"}),
    [](const ::testing::TestParamInfo<WriteCase>& p) { return std::string(p.param.name); });

TEST_F(ScenarioDevice, WriteDelayWithinTheWaitIsTaken) {
  Load(R"([{"match": [9], "write": {"delay": 500}, "response": {"body": [3]}}])");
  Open();
  const uint64_t before = world().nowMs;
  EXPECT_EQ(Exec({9}), (std::vector<double>{3}));
  EXPECT_EQ(world().nowMs - before, 500u);
}

TEST_F(ScenarioDevice, RefusedOpen) {
  Sim::Scenario s;
  std::string error;
  ASSERT_TRUE(Sim::ParseScenario(R"({"device": {"refuseOpen": true}})", "", s, error));
  Sim::ApplyScenario(world(), std::move(s));
  TestHost::Outcome o = Run(1, "Open");
  EXPECT_EQ(o.printed, "Norvane::Connect false\n");
  ExpectLinkClosed();
}

TEST_F(ScenarioDevice, RelativeTranscriptIsBesideTheScenarioFile) {
  const std::string file = TempPath("relative.json");
  const std::string log = TempPath("relative.log");
  std::remove(log.c_str());
  {
    std::ofstream out(file);
    out << R"({"realTime": false, "transcript": "norvane_scenario_relative.log",
               "device": {"replies": [{"match": ["..."], "response": {}}]}})";
  }
  Sim::Scenario s;
  std::string error;
  ASSERT_TRUE(Sim::LoadScenarioFile(file, s, error)) << error;
  Sim::ApplyScenario(world(), std::move(s));
  Open();
  EXPECT_TRUE(Exec({}).empty());
  Run(0, "Close");
  EXPECT_EQ(TestSupport::Summary(ReadAll(log)), "open\ncommand 0\nresponse 65536\nclose\n");
}

// --- Answers that change from match to match ----------------------------------

// One exchange: the command "ExecCmd" sends and the body it gives ({-1}
// for no result).
struct Turn {
  Words command;
  std::vector<double> body;
};

struct TurnCase {
  const char* name;
  const char* replies;
  std::vector<Turn> turns;
};

void PrintTo(const TurnCase& c, std::ostream* os) {
  *os << c.name;
}

class AnswersInTurn : public ScenarioDevice, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(AnswersInTurn, GoByTheRulesMatchCount) {
  Load(GetParam().replies);
  Open();
  for (size_t i = 0; i < GetParam().turns.size(); ++i) {
    const Turn& t = GetParam().turns[i];
    EXPECT_EQ(Exec(t.command), t.body) << "exchange " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AnswersInTurn,
    ::testing::Values(
        TurnCase{"sequence_repeats_its_last_answer",
                 R"([{"match": [1], "sequence": [{"response": {"body": [10]}},
                                                 {"response": {"body": [11, 12]}}]}])",
                 {{{1}, {10}}, {{1}, {11, 12}}, {{1}, {11, 12}}, {{1}, {11, 12}}}},
        TurnCase{"cycle_starts_again",
                 R"([{"match": [1], "cycle": true, "sequence": [{"response": {"body": [10]}},
                     {"response": {"body": [11]}}, {"response": {"body": [12]}}]}])",
                 {{{1}, {10}}, {{1}, {11}}, {{1}, {12}}, {{1}, {10}}, {{1}, {11}}}},
        TurnCase{"sequence_of_one_is_every_answer",
                 R"([{"match": [1], "sequence": [{"response": {"body": [4]}}]}])",
                 {{{1}, {4}}, {{1}, {4}}}},
        // An answer of nothing and a refused write are matches too: the
        // module's reads time out, and the count goes on.
        TurnCase{"an_answer_of_nothing_and_a_refused_write_count",
                 R"([{"match": [1], "sequence": [{"description": "first: silence"},
                     {"write": {"refuse": true}, "response": {"body": [8]}},
                     {"response": {"body": [9]}}]}])",
                 {{{1}, {}}, {{1}, {}}, {{1}, {9}}}},
        TurnCase{"counter_from_0_by_1",
                 R"([{"match": [1], "response": {"body": [{"counter": {}}, 7]}}])",
                 {{{1}, {0, 7}}, {{1}, {1, 7}}, {{1}, {2, 7}}}},
        TurnCase{
            "counter_with_a_negative_step",
            R"([{"match": [1], "response": {"body": [{"counter": {"start": 100, "step": -3}}]}}])",
            {{{1}, {100}}, {{1}, {97}}, {{1}, {94}}}},
        TurnCase{"counter_wraps_modulo_2_to_the_32",
                 R"([{"match": [1], "response": {"body": [{"counter": {"start": "0xFFFFFFFE"}},
                     {"counter": {"start": -1, "step": 2}},
                     {"counter": {"start": 0, "step": 4294967295}}]}}])",
                 {{{1}, {4294967294.0, 4294967295.0, 0}},
                  {{1}, {4294967295.0, 1, 4294967295.0}},
                  {{1}, {0, 3, 4294967294.0}}}},
        TurnCase{
            "counter_of_step_0_is_constant",
            R"([{"match": [1], "response": {"body": [{"counter": {"start": 5, "step": 0}}]}}])",
            {{{1}, {5}}, {{1}, {5}}}},
        TurnCase{"rules_count_their_own_matches",
                 R"([{"match": [1], "response": {"body": [{"counter": {}}]}},
                     {"match": [2], "response": {"body": [{"counter": {"start": 50}}]}}])",
                 {{{1}, {0}}, {{1}, {1}}, {{2}, {50}}, {{1}, {2}}, {{2}, {51}}}},
        // Each entry's counter counts the rule's matches, not the entry's.
        TurnCase{"counter_in_a_sequence_counts_the_rules_matches",
                 R"([{"match": [1], "sequence": [{"response": {"body": [{"counter": {}}]}},
                     {"response": {"body": [{"counter": {"start": 100}}]}}]}])",
                 {{{1}, {0}}, {{1}, {101}}, {{1}, {102}}}},
        TurnCase{"echo_of_words_in_and_past_the_block",
                 R"([{"match": [5, "..."], "response": {"body": [{"echo": 2}, {"echo": 1},
                     {"echo": 4}, 6]}}])",
                 {{{5, 9, 8}, {9, 5, 0, 6}},
                  {{5, 1, 2, 4294967295u}, {1, 5, 4294967295.0, 6}},
                  {{5}, {0, 5, 0, 6}}}},
        TurnCase{"echo_of_the_last_word_of_a_full_block",
                 R"([{"match": ["..."], "response": {"body": [{"echo": 511}, {"echo": 510}]}}])",
                 {{[] {
                     Words w(511);
                     for (uint32_t i = 0; i < 511; ++i) {
                       w[i] = i + 1;
                     }
                     return w;
                   }(),
                   {511, 510}},
                  {{1, 2}, {0, 0}}}},
        TurnCase{"echo_and_counter_beside_a_fixed_header",
                 R"([{"match": [3, "*"], "response": {"header": "0x00030000",
                     "body": [{"echo": 2}, {"counter": {"start": 1}}]}}])",
                 {{{3, 40}, {40, 1}}, {{3, 41}, {41, 2}}}}),
    [](const ::testing::TestParamInfo<TurnCase>& p) { return std::string(p.param.name); });

// The transcript says the words as sent, and a sequence's data blocks take
// turns too, each with its own generator.
TEST_F(ScenarioDevice, ASequencesDataAndComputedWordsAreLoggedAsSent) {
  Load(R"([{"match": [48, "..."], "cycle": true, "sequence": [
            {"data": {"constant": 1}, "response": {"body": [{"counter": {}}, {"echo": 4}]}},
            {"data": {"ramp": {"start": 10}}, "response": {"body": [{"counter": {}}]}}]}])");
  Open();
  const std::vector<double> first = Data({48, 0, 0, 1});
  const std::vector<double> second = Data({48, 0, 0, 2});
  const std::vector<double> third = Data({48, 0, 0, 1});
  ASSERT_EQ(first.size(), 1024u);
  ASSERT_EQ(second.size(), 2048u);
  EXPECT_EQ(first[1023], 1);
  EXPECT_EQ(second[0], 10);
  EXPECT_EQ(second[2047], 2057);
  EXPECT_EQ(third, first);
  EXPECT_EQ(Transcript(),
            "open\n"
            "command 4 48 0 0 1\ndata 2048\nresponse 196608 0 1\n"
            "command 4 48 0 0 2\ndata 4096\nresponse 131072 1\n"
            "command 4 48 0 0 1\ndata 2048\nresponse 196608 2 1\n");
}

// The count starts when the scenario is loaded and goes on across "Close"
// and "Open"; a halted pipe's dropped reply is a match as well.
TEST_F(ScenarioDevice, TheCountGoesOnAcrossCloseOpenAndAHaltedPipe) {
  Load(R"([{"match": [1], "response": {"body": [{"counter": {}}]}},
           {"match": [2], "response": {"stall": true}}])");
  Open();
  EXPECT_EQ(Exec({1}), (std::vector<double>{0}));
  EXPECT_TRUE(Exec({2}).empty());
  EXPECT_TRUE(Exec({1}).empty()) << "the pipe is halted: the reply is dropped";
  Run(0, "Close");
  Open();
  EXPECT_EQ(Exec({1}), (std::vector<double>{2}));
}

// Each copy of a device counts its own matches: the second copy, opened
// once the first is unplugged, starts at 0.
TEST_F(ScenarioDevice, CopiesOfADeviceCountSeparately) {
  Load(R"([{"match": [1], "sequence": [{"response": {"body": [{"counter": {"start": 10}}]}},
                                        {"response": {"body": [{"counter": {"start": 20}}]}}]}])",
       "", R"("count": 2, )");
  ASSERT_EQ(world().devices.size(), 2u);
  Open();
  EXPECT_EQ(Exec({1}), (std::vector<double>{10}));
  EXPECT_EQ(Exec({1}), (std::vector<double>{21}));
  Run(0, "Close");
  device(0).present = false;
  Open();
  ExpectLinkOpen(1);
  EXPECT_EQ(Exec({1}), (std::vector<double>{10}));
  EXPECT_EQ(Exec({1}), (std::vector<double>{21}));
  Run(0, "Close");
  device(0).present = true;
  Open();
  ExpectLinkOpen(0);
  EXPECT_EQ(Exec({1}), (std::vector<double>{22}));
}

// --- Command blocks no rule matches -----------------------------------------------

struct UnmatchedCase {
  const char* name;
  const char* top;  // the scenario's noteUnmatched, if given
  bool notes;
};

void PrintTo(const UnmatchedCase& c, std::ostream* os) {
  *os << c.name;
}

class UnmatchedBlock : public ScenarioDevice, public ::testing::WithParamInterface<UnmatchedCase> {
 protected:
  // What "WriteCmd" of the words printed.
  std::string Printed(const Words& words) {
    auto arg = TestHost::Uint32(words);
    TestHost::Outcome o = Run(1, "WriteCmd", {arg.get()});
    EXPECT_TRUE(o.Filled() && o.Column().at(0) == 1) << "an unmatched block is taken";
    return o.printed;
  }
};

// Every unmatched block is in the transcript; on screen, the first one of
// each command code is said, once, when the scenario asks for it (the
// default).
TEST_P(UnmatchedBlock, IsLoggedAlwaysAndSaidOncePerCommandCode) {
  Load(R"([{"match": [1], "response": {"body": [3]}}, {"match": [2, "..."]}])", GetParam().top);
  Open();
  const std::string said = GetParam().notes ? "NorvaneUsb simulation: no reply rule matches " : "";
  const auto note = [&](const std::string& words) {
    return GetParam().notes
               ? said + (words.empty() ? "the empty command block" : "command " + words) +
                     "; the device takes it and does not answer\n"
               : std::string();
  };
  EXPECT_EQ(Printed({16, 0}), note("16 0"));
  EXPECT_EQ(Printed({16, 5, 6}), "") << "code 16 was said";
  EXPECT_EQ(Printed({17}), note("17"));
  EXPECT_EQ(Printed({}), note("")) << "the empty block is a code of its own";
  EXPECT_EQ(Printed({}), "");
  EXPECT_EQ(Printed({2, 9}), "") << "matched by a rule without a reply";
  EXPECT_EQ(Printed({1, 1}), note("1 1")) << "code 1 has a rule, not for this block";
  Words many(20);
  for (uint32_t i = 0; i < 20; ++i) {
    many[i] = 100 + i;
  }
  EXPECT_EQ(Printed(many),
            note("100 101 102 103 104 105 106 107 108 109 110 111 112 113 114 115 ..."));
  EXPECT_EQ(Exec({1}), (std::vector<double>{3}));
  EXPECT_TRUE(device().in.empty()) << "nothing was answered";
  const std::string transcript = Transcript();
  EXPECT_EQ(transcript.substr(0, transcript.find("command 20 ")),
            "open\n"
            "command 2 16 0\nunmatched\n"
            "command 3 16 5 6\nunmatched\n"
            "command 1 17\nunmatched\n"
            "command 0\nunmatched\n"
            "command 0\nunmatched\n"
            "command 2 2 9\n"
            "command 2 1 1\nunmatched\n");
  EXPECT_NE(transcript.find(" 119\nunmatched\ncommand 1 1\nresponse 131072 3\n"), std::string::npos)
      << transcript;
}

INSTANTIATE_TEST_SUITE_P(
    Notes, UnmatchedBlock,
    ::testing::Values(UnmatchedCase{"noted_by_default", "", true},
                      UnmatchedCase{"noted", R"("noteUnmatched": true, )", true},
                      UnmatchedCase{"not_noted", R"("noteUnmatched": false, )", false}),
    [](const ::testing::TestParamInfo<UnmatchedCase>& p) { return std::string(p.param.name); });

// The codes said are the loaded scenario's: loaded again, each is said
// again.
TEST_F(ScenarioDevice, AScenarioLoadedAgainSaysItsUnmatchedCodesAgain) {
  const std::string note =
      "NorvaneUsb simulation: no reply rule matches command 9; the device takes it and does "
      "not answer\n";
  for (int load = 0; load < 2; ++load) {
    Load("[]");
    Open();
    auto nine = TestHost::Uint32({9});
    EXPECT_EQ(Run(1, "WriteCmd", {nine.get()}).printed, note) << "load " << load;
    EXPECT_EQ(Run(1, "WriteCmd", {nine.get()}).printed, "") << "load " << load;
    Run(0, "Close");
  }
}

}  // namespace
