// "WriteCmd", "ExecCmd", "Read", "ReadI16" and "GetData" through mexFunction,
// as scripted conversations with the simulated device: the command block
// written byte for byte, the device's canned reply, the transfers made in
// order and the result left in slot 1.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/link_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;
using sim::Timing;

constexpr uint32_t kGenFailure = 31;

// --- Building blocks of a conversation ----------------------------------------

Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// A response header announcing n words in all; the lower half is noise the
// module must not interpret.
Bytes Header(uint32_t n, uint32_t low = 0x5A5A) {
  return Le32(n << 16 | (low & 0xFFFF));
}

Bytes Ramp(size_t n, uint8_t seed = 3) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    // Steps of 7 reach every byte value, so words with the top bit set and
    // negative 16-bit values both occur.
    b[i] = static_cast<uint8_t>(seed + 7 * i);
  }
  return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Front(const Bytes& b, size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

// Words 3 and 4 (counting from 1) set to first and last.
Words Blocks(Words w, uint32_t first, uint32_t last) {
  w.at(2) = first;
  w.at(3) = last;
  return w;
}

Words Count(size_t n) {
  Words w(n);
  for (size_t i = 0; i < n; ++i) {
    w[i] = static_cast<uint32_t>(0x01010101u * (i % 255) + i);
  }
  return w;
}

// What the device does for one bulk IN transfer.
sim::InTransfer AtOnce(Bytes bytes) {
  sim::InTransfer t;
  t.bytes = std::move(bytes);
  t.timing = Timing::AtOnce;
  return t;
}
sim::InTransfer After(uint32_t ms, Bytes bytes) {
  sim::InTransfer t = AtOnce(std::move(bytes));
  t.timing = Timing::Pending;
  t.delayMs = ms;
  return t;
}
sim::InTransfer Silent() {
  sim::InTransfer t;
  t.timing = Timing::Never;
  return t;
}
sim::InTransfer Failing() {
  sim::InTransfer t;
  t.timing = Timing::Fail;
  t.error = kGenFailure;
  return t;
}

// How the device takes one command block.
sim::OutTransfer Takes(int64_t bytes, Timing timing = Timing::AtOnce, uint32_t ms = 0) {
  sim::OutTransfer t;
  t.timing = timing;
  t.delayMs = ms;
  t.takes = bytes;
  return t;
}
sim::OutTransfer NeverTaken() {
  return Takes(-1, Timing::Never);
}
sim::OutTransfer WriteFails() {
  sim::OutTransfer t = Takes(-1, Timing::Fail);
  t.error = kGenFailure;
  return t;
}

// The command block as the device should see it, packed here on its own:
// 16-bit length, the words from offset 2, zero filler.
Bytes Block(const Words& words) {
  Bytes b(2048, 0);
  const size_t length = 4 * words.size();
  b[0] = static_cast<uint8_t>(length);
  b[1] = static_cast<uint8_t>(length >> 8);
  for (size_t j = 0; j < words.size() && 6 + 4 * j <= b.size(); ++j) {
    const Bytes w = Le32(words[j]);
    std::copy(w.begin(), w.end(), b.begin() + static_cast<std::ptrdiff_t>(2 + 4 * j));
  }
  return b;
}

// The results a script should see for the first `got` bytes of b, decoded
// here on their own.
std::vector<double> AsWords(const Bytes& b, size_t got) {
  std::vector<double> out;
  for (size_t k = 0; 4 * k + 4 <= got; ++k) {
    out.push_back(b[4 * k] + 256.0 * b[4 * k + 1] + 65536.0 * b[4 * k + 2] +
                  16777216.0 * b[4 * k + 3]);
  }
  return out;
}
std::vector<double> AsValues(const Bytes& b, size_t got) {
  std::vector<double> out;
  for (size_t k = 0; 2 * k + 2 <= got; ++k) {
    const double v = b[2 * k] + 256.0 * b[2 * k + 1];
    out.push_back(v >= 32768 ? v - 65536 : v);
  }
  return out;
}

// One argument after the command name.
struct Arg {
  enum class Kind { Uint32, Int32, Double, Text } kind;
  Words u;
  std::vector<int32_t> i;
  std::vector<double> d;
  std::string text;
  int64_t rows = -1;  // -1: a column of all the values
  int64_t columns = 1;
};

Arg U32(Words w, int64_t rows = -1, int64_t columns = 1) {
  Arg a{Arg::Kind::Uint32, std::move(w), {}, {}, {}, rows, columns};
  return a;
}
Arg I32(std::vector<int32_t> v, int64_t rows = -1, int64_t columns = 1) {
  Arg a{Arg::Kind::Int32, {}, std::move(v), {}, {}, rows, columns};
  return a;
}
Arg Dbl(std::vector<double> v) {
  Arg a{Arg::Kind::Double, {}, {}, std::move(v), {}, -1, 1};
  return a;
}
Arg Txt(std::string t) {
  Arg a{Arg::Kind::Text, {}, {}, {}, std::move(t), -1, 1};
  return a;
}

testhost::Array Make(const Arg& a) {
  switch (a.kind) {
    case Arg::Kind::Uint32:
      return testhost::Uint32(a.u, a.rows, a.columns);
    case Arg::Kind::Int32:
      return testhost::Int32(a.i, a.rows, a.columns);
    case Arg::Kind::Double:
      return testhost::Doubles(a.d);
    case Arg::Kind::Text:
      break;
  }
  return testhost::Text(a.text);
}

// The arrays of one call's arguments, alive for the call.
class Arguments {
 public:
  explicit Arguments(const std::vector<Arg>& args) {
    for (const Arg& a : args) {
      arrays_.push_back(Make(a));
      pointers_.push_back(arrays_.back().get());
    }
  }
  const std::vector<const mxArray*>& get() const { return pointers_; }

 private:
  std::vector<testhost::Array> arrays_;
  std::vector<const mxArray*> pointers_;
};

// The matrix in slot 1.
struct Result {
  int64_t rows;
  int64_t columns;
  std::vector<double> values;
};

Result Empty() {
  return {0, 0, {}};
}
Result NoRows() {
  return {0, 1, {}};
}
Result Col(std::vector<double> v) {
  const auto rows = static_cast<int64_t>(v.size());
  return {rows, 1, std::move(v)};
}
Result Status(bool ok) {
  return Col({ok ? 1.0 : 0.0});
}

// "R16 W2048 ...": every bulk transfer started, in order, with its length.
std::string Transfers() {
  std::string s;
  for (const sim::Call& c : sim::TheWorld().calls) {
    if (c.op != sim::Op::ReadPipe && c.op != sim::Op::WritePipe) {
      continue;
    }
    s += s.empty() ? "" : " ";
    s += (c.op == sim::Op::ReadPipe ? "R" : "W") + std::to_string(c.length);
  }
  return s;
}

// n transfers of `length` bytes, in Transfers() form, after `before`.
std::string Reads(std::string before, size_t n, uint32_t length) {
  for (size_t i = 0; i < n; ++i) {
    before += " R" + std::to_string(length);
  }
  return before;
}

std::string Label(const char* label) {
  std::string name;
  for (const char* p = label; *p != '\0'; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

// --- Conversations --------------------------------------------------------------

struct Case {
  const char* command;
  const char* label;
  std::vector<Arg> args;
  std::vector<sim::InTransfer> replies;  // queued before the call
  std::string transfers;                 // expected, in Transfers() form
  Result result;                         // when one result is requested
  size_t left = 0;                       // bytes the device still has to send afterwards
  int nlhs = 1;
  std::vector<sim::OutTransfer> writes = {};  // how blocks are taken; default: all, at once
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.command << ": " << c.label;
}

// An open link on a device that takes every block at once, with the call log
// starting now.
class LinkOpen : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    AddDevice().writeDefault = Takes(-1);
    Open();
    world().calls.clear();
  }

  size_t BytesLeft() {
    size_t n = 0;
    for (const sim::InTransfer& t : device().in) {
      n += t.bytes.size();
    }
    return n;
  }
};

class Conversation : public LinkOpen, public ::testing::WithParamInterface<Case> {};

TEST_P(Conversation, MakesEachTransferOnceInOrder) {
  const Case& c = GetParam();
  for (const sim::InTransfer& t : c.replies) {
    device().in.push_back(t);
  }
  for (const sim::OutTransfer& t : c.writes) {
    device().out.push_back(t);
  }
  const Arguments args(c.args);

  const testhost::Outcome out = Run(c.nlhs, c.command, args.get());

  EXPECT_EQ(Transfers(), c.transfers);
  EXPECT_EQ(out.printed, "");
  if (c.nlhs == 1) {
    ASSERT_TRUE(out.Filled());
    EXPECT_EQ(out.Rows(), c.result.rows);
    EXPECT_EQ(out.Columns(), c.result.columns);
    EXPECT_EQ(out.Column(), c.result.values);
  } else {
    for (size_t i = 0; i < out.slots.size(); ++i) {
      EXPECT_FALSE(out.Filled(i)) << "slot " << i + 1;
    }
  }
  EXPECT_EQ(BytesLeft(), c.left) << "bytes the device sent that were not read";
  EXPECT_TRUE(device().out.empty()) << "a scripted write was not made";
  // Whatever the device took of a block is the front of the block of the words.
  for (const sim::WrittenBlock& w : device().written) {
    EXPECT_EQ(w.offered, 2048u);
    ASSERT_FALSE(c.args.empty());
    EXPECT_EQ(w.bytes, Front(Block(c.args[0].u), w.bytes.size()));
  }
  ExpectLinkOpen();
}

std::string CaseName(const ::testing::TestParamInfo<Case>& p) {
  return Label(p.param.label);
}

const Bytes kSixteen = {0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                        0x00, 0x00, 0x00, 0x80, 0x78, 0x56, 0x34, 0x12};
const std::vector<double> kSixteenWords = {1, 4294967295.0, 2147483648.0, 305419896};
const Bytes kFull = Ramp(16384);
const Bytes kHuge = Ramp(524288, 11);

const Case kRead[] = {
    {"Read", "16 bytes, top bit set", {I32({16})}, {AtOnce(kSixteen)}, "R16", Col(kSixteenWords)},
    {"Read",
     "16 bytes after a while",
     {I32({16})},
     {After(2500, kSixteen)},
     "R16",
     Col(kSixteenWords)},
    {"Read",
     "6 bytes, trailing 2 dropped",
     {I32({16})},
     {AtOnce({1, 2, 3, 4, 5, 6})},
     "R16",
     Col({67305985})},
    {"Read", "2 bytes give 0 x 1", {I32({16})}, {AtOnce({1, 2})}, "R16", NoRows()},
    {"Read", "1 byte gives 0 x 1", {I32({16})}, {AtOnce({0x7F})}, "R16", NoRows()},
    {"Read", "0 bytes give 0 x 0", {I32({16})}, {AtOnce({})}, "R16", Empty()},
    {"Read", "nothing within the wait", {I32({16})}, {Silent()}, "R16", Empty()},
    {"Read", "the transfer fails", {I32({16})}, {Failing()}, "R16", Empty()},
    {"Read",
     "only the first element counts",
     {I32({16, 99})},
     {AtOnce(kSixteen)},
     "R16",
     Col(kSixteenWords)},
    {"Read",
     "first element of a matrix",
     {I32({8, 99, 99, 99}, 2, 2)},
     {AtOnce(kSixteen)},
     "R8",
     Col({1, 4294967295.0}),
     8},
    {"Read", "count of 0", {I32({0})}, {AtOnce({})}, "R0", Empty()},
    {"Read", "whole buffer", {I32({16384})}, {AtOnce(kFull)}, "R16384", Col(AsWords(kFull, 16384))},
    {"Read", "more sent than asked stays", {I32({4})}, {AtOnce(kSixteen)}, "R4", Col({1}), 12},
    {"Read", "no result still reads", {I32({16})}, {AtOnce(kSixteen)}, "R16", {}, 0, 0},
    {"Read", "two results still read", {I32({16})}, {AtOnce(kSixteen)}, "R16", {}, 0, 2},
    // Refused: nothing is read, the result is empty.
    {"Read", "beyond the buffer", {I32({16385})}, {AtOnce(kSixteen)}, "", Empty(), 16},
    {"Read", "negative count", {I32({-1})}, {AtOnce(kSixteen)}, "", Empty(), 16},
    {"Read",
     "most negative count",
     {I32({std::numeric_limits<int32_t>::min()})},
     {AtOnce(kSixteen)},
     "",
     Empty(),
     16},
    {"Read",
     "largest count",
     {I32({std::numeric_limits<int32_t>::max()})},
     {AtOnce(kSixteen)},
     "",
     Empty(),
     16},
    {"Read", "empty int32", {I32({})}, {AtOnce(kSixteen)}, "", Empty(), 16},
    {"Read", "double count", {Dbl({16})}, {AtOnce(kSixteen)}, "", Empty(), 16},
    {"Read", "uint32 count", {U32({16})}, {AtOnce(kSixteen)}, "", Empty(), 16},
    {"Read", "text count", {Txt("16")}, {AtOnce(kSixteen)}, "", Empty(), 16},
    {"Read", "no count", {}, {AtOnce(kSixteen)}, "", Empty(), 16},
    {"Read", "third argument", {I32({16}), Dbl({1})}, {AtOnce(kSixteen)}, "", Empty(), 16},
};
INSTANTIATE_TEST_SUITE_P(Read, Conversation, ::testing::ValuesIn(kRead), CaseName);

const Bytes kEightValues = {0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00};

const Case kReadI16[] = {
    {"ReadI16",
     "8 bytes, FF FF is -1",
     {I32({8})},
     {AtOnce(kEightValues)},
     "R8",
     Col({-1, -32768, 32767, 1})},
    {"ReadI16",
     "3 bytes, trailing byte dropped",
     {I32({8})},
     {AtOnce({0x02, 0x01, 0xFF})},
     "R8",
     Col({258})},
    {"ReadI16", "1 byte gives 0 x 1", {I32({8})}, {AtOnce({0xFF})}, "R8", NoRows()},
    {"ReadI16", "0 bytes give 0 x 0", {I32({8})}, {AtOnce({})}, "R8", Empty()},
    {"ReadI16", "nothing within the wait", {I32({8})}, {Silent()}, "R8", Empty()},
    {"ReadI16",
     "whole buffer",
     {I32({524288})},
     {AtOnce(kHuge)},
     "R524288",
     Col(AsValues(kHuge, 524288))},
    {"ReadI16",
     "beyond Read's buffer",
     {I32({16385})},
     {AtOnce(Ramp(16385))},
     "R16385",
     Col(AsValues(Ramp(16385), 16385))},
    {"ReadI16",
     "first element of a matrix",
     {I32({4, 8}, 1, 2)},
     {AtOnce(kEightValues)},
     "R4",
     Col({-1, -32768}),
     4},
    {"ReadI16", "no result still reads", {I32({8})}, {AtOnce(kEightValues)}, "R8", {}, 0, 0},
    {"ReadI16", "beyond the buffer", {I32({524289})}, {AtOnce(kEightValues)}, "", Empty(), 8},
    {"ReadI16", "negative count", {I32({-8})}, {AtOnce(kEightValues)}, "", Empty(), 8},
    {"ReadI16", "empty int32", {I32({})}, {AtOnce(kEightValues)}, "", Empty(), 8},
    {"ReadI16", "double count", {Dbl({8})}, {AtOnce(kEightValues)}, "", Empty(), 8},
    {"ReadI16", "third argument", {I32({8}), I32({8})}, {AtOnce(kEightValues)}, "", Empty(), 8},
};
INSTANTIATE_TEST_SUITE_P(ReadI16, Conversation, ::testing::ValuesIn(kReadI16), CaseName);

const Case kWriteCmd[] = {
    {"WriteCmd", "all 2048 bytes taken", {U32({1, 2, 3})}, {}, "W2048", Status(true)},
    {"WriteCmd",
     "taken after a while",
     {U32({1, 2, 3})},
     {},
     "W2048",
     Status(true),
     0,
     1,
     {Takes(-1, Timing::Pending, 9000)}},
    {"WriteCmd", "no words", {U32({})}, {}, "W2048", Status(true)},
    {"WriteCmd", "511 words", {U32(Count(511))}, {}, "W2048", Status(true)},
    {"WriteCmd", "words in storage order", {U32({1, 2, 3, 4}, 2, 2)}, {}, "W2048", Status(true)},
    {"WriteCmd",
     "2047 bytes taken",
     {U32({1, 2, 3})},
     {},
     "W2048",
     Status(false),
     0,
     1,
     {Takes(2047)}},
    {"WriteCmd", "none taken", {U32({1, 2, 3})}, {}, "W2048", Status(false), 0, 1, {Takes(0)}},
    {"WriteCmd", "never taken", {U32({1, 2, 3})}, {}, "W2048", Status(false), 0, 1, {NeverTaken()}},
    {"WriteCmd",
     "the write fails",
     {U32({1, 2, 3})},
     {},
     "W2048",
     Status(false),
     0,
     1,
     {WriteFails()}},
    {"WriteCmd", "no result still writes", {U32({1, 2, 3})}, {}, "W2048", {}, 0, 0},
    {"WriteCmd", "two results still write", {U32({1, 2, 3})}, {}, "W2048", {}, 0, 2},
    // Refused: nothing is sent, and the device's pending bytes stay unread.
    {"WriteCmd", "512 words", {U32(Count(512))}, {AtOnce(kSixteen)}, "", Status(false), 16},
    {"WriteCmd", "doubles", {Dbl({1, 2, 3})}, {}, "", Status(false)},
    {"WriteCmd", "int32", {I32({1, 2, 3})}, {}, "", Status(false)},
    {"WriteCmd", "text", {Txt("123")}, {}, "", Status(false)},
    {"WriteCmd", "no words argument", {}, {}, "", Status(false)},
    {"WriteCmd", "third argument", {U32({1}), U32({2})}, {}, "", Status(false)},
};
INSTANTIATE_TEST_SUITE_P(WriteCmd, Conversation, ::testing::ValuesIn(kWriteCmd), CaseName);

const Bytes kBody2 = {0xDD, 0xCC, 0xBB, 0xAA, 0x00, 0x00, 0x00, 0x80};
const std::vector<double> kBody2Words = {2864434397.0, 2147483648.0};

const Case kExecCmd[] = {
    {"ExecCmd",
     "N = 3, 8-byte body",
     {U32({9})},
     {AtOnce({0x07, 0x00, 0x03, 0x00}), AtOnce(kBody2)},
     "W2048 R4 R8",
     Col(kBody2Words)},
    {"ExecCmd",
     "N = 1, empty body still asked for",
     {U32({9})},
     {AtOnce({0xFF, 0xFF, 0x01, 0x00}), AtOnce({})},
     "W2048 R4 R0",
     Empty()},
    {"ExecCmd",
     "N = 2",
     {U32({9})},
     {AtOnce(Header(2)), AtOnce(Front(kBody2, 4))},
     "W2048 R4 R4",
     Col({2864434397.0})},
    {"ExecCmd",
     "N = 4097 fills the buffer",
     {U32({9})},
     {AtOnce({0x00, 0x00, 0x01, 0x10}), AtOnce(kFull)},
     "W2048 R4 R16384",
     Col(AsWords(kFull, 16384))},
    {"ExecCmd",
     "header and body in one packet",
     {U32({9})},
     {AtOnce(Cat(Header(3), kBody2))},
     "W2048 R4 R8",
     Col(kBody2Words)},
    {"ExecCmd",
     "response after a while",
     {U32({9})},
     {After(4000, Header(3)), After(4000, kBody2)},
     "W2048 R4 R8",
     Col(kBody2Words)},
    {"ExecCmd",
     "bytes beyond the announced length stay",
     {U32({9})},
     {AtOnce(Header(2)), AtOnce(kBody2)},
     "W2048 R4 R4",
     Col({2864434397.0}),
     4},
    {"ExecCmd",
     "short body",
     {U32({9})},
     {AtOnce(Header(3)), AtOnce(Front(kBody2, 4))},
     "W2048 R4 R8",
     Col({2864434397.0})},
    {"ExecCmd",
     "body of 7 bytes, trailing 3 dropped",
     {U32({9})},
     {AtOnce(Header(3)), AtOnce(Front(kBody2, 7))},
     "W2048 R4 R8",
     Col({2864434397.0})},
    {"ExecCmd",
     "body of 3 bytes gives 0 x 1",
     {U32({9})},
     {AtOnce(Header(3)), AtOnce(Front(kBody2, 3))},
     "W2048 R4 R8",
     NoRows()},
    {"ExecCmd",
     "body never comes",
     {U32({9})},
     {AtOnce(Header(3)), Silent()},
     "W2048 R4 R8",
     Empty()},
    {"ExecCmd",
     "no words",
     {U32({})},
     {AtOnce(Header(3)), AtOnce(kBody2)},
     "W2048 R4 R8",
     Col(kBody2Words)},
    {"ExecCmd",
     "511 words",
     {U32(Count(511))},
     {AtOnce(Header(3)), AtOnce(kBody2)},
     "W2048 R4 R8",
     Col(kBody2Words)},
    // The send's outcome is not looked at: every read is still made.
    {"ExecCmd",
     "send never taken",
     {U32({9})},
     {AtOnce(Header(3)), AtOnce(kBody2)},
     "W2048 R4 R8",
     Col(kBody2Words),
     0,
     1,
     {NeverTaken()}},
    {"ExecCmd",
     "send fails",
     {U32({9})},
     {AtOnce(Header(3)), AtOnce(kBody2)},
     "W2048 R4 R8",
     Col(kBody2Words),
     0,
     1,
     {WriteFails()}},
    {"ExecCmd",
     "send cut short",
     {U32({9})},
     {AtOnce(Header(3)), AtOnce(kBody2)},
     "W2048 R4 R8",
     Col(kBody2Words),
     0,
     1,
     {Takes(100)}},
    {"ExecCmd",
     "no result still reads",
     {U32({9})},
     {AtOnce(Header(3)), AtOnce(kBody2)},
     "W2048 R4 R8",
     {},
     0,
     0},
    {"ExecCmd",
     "two results still read",
     {U32({9})},
     {AtOnce(Header(3)), AtOnce(kBody2)},
     "W2048 R4 R8",
     {},
     0,
     2},
    // No length to go by: no body is read.
    {"ExecCmd",
     "N = 0",
     {U32({9})},
     {AtOnce(Header(0, 0xFFFF)), AtOnce(kBody2)},
     "W2048 R4",
     Empty(),
     8},
    {"ExecCmd",
     "header of 0 bytes",
     {U32({9})},
     {AtOnce({}), AtOnce(kBody2)},
     "W2048 R4",
     Empty(),
     8},
    {"ExecCmd",
     "header of 1 byte",
     {U32({9})},
     {AtOnce(Front(Header(3), 1)), AtOnce(kBody2)},
     "W2048 R4",
     Empty(),
     8},
    {"ExecCmd",
     "header of 2 bytes",
     {U32({9})},
     {AtOnce(Front(Header(3), 2)), AtOnce(kBody2)},
     "W2048 R4",
     Empty(),
     8},
    {"ExecCmd",
     "header of 3 bytes",
     {U32({9})},
     {AtOnce(Front(Header(3), 3)), AtOnce(kBody2)},
     "W2048 R4",
     Empty(),
     8},
    {"ExecCmd", "header never comes", {U32({9})}, {Silent()}, "W2048 R4", Empty()},
    {"ExecCmd",
     "header transfer fails",
     {U32({9})},
     {Failing(), AtOnce(kBody2)},
     "W2048 R4",
     Empty(),
     8},
    // Too long for the buffer: read away 16384 bytes at a time, never returned.
    {"ExecCmd",
     "N = 4098 drained",
     {U32({9})},
     {AtOnce(Header(4098)), AtOnce(Ramp(16388))},
     "W2048 R4 R16384 R4",
     Empty()},
    {"ExecCmd",
     "N = 65535 drained",
     {U32({9})},
     {AtOnce(Header(65535)), AtOnce(Ramp(262136))},
     Reads("W2048 R4", 15, 16384) + " R16376",
     Empty()},
    {"ExecCmd",
     "drain stops at the first short read",
     {U32({9})},
     {AtOnce(Header(4098)), AtOnce(Ramp(100)), AtOnce(kFull)},
     "W2048 R4 R16384",
     Empty(),
     16384},
    {"ExecCmd",
     "drain stops at a later short read",
     {U32({9})},
     {AtOnce(Header(9000)), AtOnce(kFull), AtOnce(Ramp(10)), AtOnce(kFull)},
     "W2048 R4 R16384 R16384",
     Empty(),
     16384},
    {"ExecCmd",
     "drain stops when nothing comes",
     {U32({9})},
     {AtOnce(Header(5000)), Silent()},
     "W2048 R4 R16384",
     Empty()},
    // Refused: nothing is sent and nothing is read.
    {"ExecCmd",
     "512 words",
     {U32(Count(512))},
     {AtOnce(Header(3)), AtOnce(kBody2)},
     "",
     Empty(),
     12},
    {"ExecCmd", "doubles", {Dbl({9})}, {AtOnce(Header(3)), AtOnce(kBody2)}, "", Empty(), 12},
    {"ExecCmd", "int32", {I32({9})}, {AtOnce(Header(3)), AtOnce(kBody2)}, "", Empty(), 12},
    {"ExecCmd", "no words argument", {}, {AtOnce(Header(3)), AtOnce(kBody2)}, "", Empty(), 12},
    {"ExecCmd",
     "third argument",
     {U32({9}), U32({9})},
     {AtOnce(Header(3)), AtOnce(kBody2)},
     "",
     Empty(),
     12},
};
INSTANTIATE_TEST_SUITE_P(ExecCmd, Conversation, ::testing::ValuesIn(kExecCmd), CaseName);

const Bytes kData2 = Ramp(4096, 5);
const Bytes kResponse = Cat(Header(3), kBody2);

const Case kGetData[] = {
    {"GetData",
     "words 3 and 4 are 5 and 7",
     {U32({1, 2, 5, 7})},
     {AtOnce(kData2), AtOnce(Header(3)), AtOnce(kBody2)},
     "W2048 R4096 R4 R8",
     Col(AsValues(kData2, 4096))},
    {"GetData",
     "equal words 3 and 4",
     {U32({1, 2, 5, 5})},
     {AtOnce({}), AtOnce(Header(3)), AtOnce(kBody2)},
     "W2048 R0 R4 R8",
     Empty()},
    {"GetData",
     "256 blocks fill the buffer",
     {U32({0, 0, 0, 256})},
     {AtOnce(kHuge), AtOnce({0xFF, 0xFF, 0x01, 0x00}), AtOnce({})},
     "W2048 R524288 R4 R0",
     Col(AsValues(kHuge, 524288))},
    {"GetData",
     "words after the fourth are sent too",
     {U32({1, 2, 5, 6, 99, 100})},
     {AtOnce(Front(kData2, 2048)), AtOnce(kResponse)},
     "W2048 R2048 R4 R8",
     Col(AsValues(kData2, 2048))},
    {"GetData",
     "511 words",
     {U32(Blocks(Count(511), 5, 6))},
     {AtOnce(Front(kData2, 2048)), AtOnce(kResponse)},
     "W2048 R2048 R4 R8",
     Col(AsValues(kData2, 2048))},
    // B is word 4 minus word 3 in 32-bit arithmetic.
    {"GetData",
     "0 minus 0xFFFFFFFF is 1 block",
     {U32({0, 0, 0xFFFFFFFF, 0})},
     {AtOnce(Front(kData2, 2048)), AtOnce(kResponse)},
     "W2048 R2048 R4 R8",
     Col(AsValues(kData2, 2048))},
    {"GetData",
     "0x80000000 minus 0x7FFFFFFF is 1 block",
     {U32({0, 0, 0x7FFFFFFF, 0x80000000})},
     {AtOnce(Front(kData2, 2048)), AtOnce(kResponse)},
     "W2048 R2048 R4 R8",
     Col(AsValues(kData2, 2048))},
    {"GetData",
     "short data block, trailing byte dropped",
     {U32({1, 2, 5, 7})},
     {AtOnce(Front(kData2, 101)), AtOnce(kResponse)},
     "W2048 R4096 R4 R8",
     Col(AsValues(kData2, 100))},
    {"GetData",
     "data block of 1 byte gives 0 x 1",
     {U32({1, 2, 5, 7})},
     {AtOnce(Front(kData2, 1)), AtOnce(kResponse)},
     "W2048 R4096 R4 R8",
     NoRows()},
    {"GetData",
     "data block never comes",
     {U32({1, 2, 5, 7})},
     {Silent(), AtOnce(kResponse)},
     "W2048 R4096 R4 R8",
     Empty()},
    {"GetData",
     "response never comes",
     {U32({1, 2, 5, 7})},
     {AtOnce(kData2), Silent()},
     "W2048 R4096 R4",
     Col(AsValues(kData2, 4096))},
    {"GetData",
     "response N = 0",
     {U32({1, 2, 5, 7})},
     {AtOnce(kData2), AtOnce(Header(0)), AtOnce(kBody2)},
     "W2048 R4096 R4",
     Col(AsValues(kData2, 4096)),
     8},
    {"GetData",
     "response header of 2 bytes",
     {U32({1, 2, 5, 7})},
     {AtOnce(kData2), AtOnce(Front(Header(3), 2)), AtOnce(kBody2)},
     "W2048 R4096 R4",
     Col(AsValues(kData2, 4096)),
     8},
    {"GetData",
     "response N = 4098 drained",
     {U32({1, 2, 5, 7})},
     {AtOnce(kData2), AtOnce(Header(4098)), AtOnce(Ramp(16388))},
     "W2048 R4096 R4 R16384 R4",
     Col(AsValues(kData2, 4096))},
    // The send's outcome is not looked at: every read is still made.
    {"GetData",
     "send fails",
     {U32({1, 2, 5, 7})},
     {AtOnce(kData2), AtOnce(kResponse)},
     "W2048 R4096 R4 R8",
     Col(AsValues(kData2, 4096)),
     0,
     1,
     {WriteFails()}},
    {"GetData",
     "send never taken",
     {U32({1, 2, 5, 7})},
     {AtOnce(kData2), AtOnce(kResponse)},
     "W2048 R4096 R4 R8",
     Col(AsValues(kData2, 4096)),
     0,
     1,
     {NeverTaken()}},
    {"GetData",
     "no result still reads",
     {U32({1, 2, 5, 7})},
     {AtOnce(kData2), AtOnce(kResponse)},
     "W2048 R4096 R4 R8",
     {},
     0,
     0},
    {"GetData",
     "two results still read",
     {U32({1, 2, 5, 7})},
     {AtOnce(kData2), AtOnce(kResponse)},
     "W2048 R4096 R4 R8",
     {},
     0,
     2},
    // Refused before anything is sent.
    {"GetData", "257 blocks", {U32({0, 0, 0, 257})}, {AtOnce(kSixteen)}, "", Empty(), 16},
    {"GetData", "word 4 below word 3", {U32({0, 0, 7, 5})}, {AtOnce(kSixteen)}, "", Empty(), 16},
    {"GetData",
     "0xFFFFFFFF minus 0",
     {U32({0, 0, 0, 0xFFFFFFFF})},
     {AtOnce(kSixteen)},
     "",
     Empty(),
     16},
    {"GetData",
     "0x80000001 minus 1",
     {U32({0, 0, 1, 0x80000001})},
     {AtOnce(kSixteen)},
     "",
     Empty(),
     16},
    {"GetData",
     "0x7FFFFFFF minus 0x80000000",
     {U32({0, 0, 0x80000000, 0x7FFFFFFF})},
     {AtOnce(kSixteen)},
     "",
     Empty(),
     16},
    {"GetData", "0 minus 256", {U32({0, 0, 256, 0})}, {AtOnce(kSixteen)}, "", Empty(), 16},
    {"GetData", "3 words", {U32({1, 5, 7})}, {AtOnce(kSixteen)}, "", Empty(), 16},
    {"GetData", "no words", {U32({})}, {AtOnce(kSixteen)}, "", Empty(), 16},
    {"GetData", "512 words", {U32(Blocks(Count(512), 5, 6))}, {AtOnce(kSixteen)}, "", Empty(), 16},
    {"GetData", "doubles", {Dbl({1, 2, 5, 7})}, {AtOnce(kSixteen)}, "", Empty(), 16},
    {"GetData", "int32", {I32({1, 2, 5, 7})}, {AtOnce(kSixteen)}, "", Empty(), 16},
    {"GetData", "no words argument", {}, {AtOnce(kSixteen)}, "", Empty(), 16},
    {"GetData",
     "third argument",
     {U32({1, 2, 5, 7}), U32({1})},
     {AtOnce(kSixteen)},
     "",
     Empty(),
     16},
};
INSTANTIATE_TEST_SUITE_P(GetData, Conversation, ::testing::ValuesIn(kGetData), CaseName);

// --- The command block on the wire ------------------------------------------------

struct WireCase {
  const char* label;
  Words words;
  Bytes front;  // the block begins with these bytes; zero filler follows
};

void PrintTo(const WireCase& c, std::ostream* os) {
  *os << c.label;
}

const WireCase kWire[] = {
    {"words 1, 2, 3",
     {1, 2, 3},
     {0x0C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}},
    {"one word 258", {258}, {0x04, 0x00, 0x02, 0x01, 0x00, 0x00}},
    {"no words", {}, {0x00, 0x00}},
    {"top bit and every byte",
     {0x80000000u, 0xFFFFFFFFu, 0x01020304u},
     {0x0C, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01}},
    // 64 words: the length 256 needs the high byte.
    {"64 words", Words(64, 0x11111111u), Cat({0x00, 0x01}, Bytes(256, 0x11))},
    {"511 words reach offset 2045", Words(511, 0xA5A5A5A5u), Cat({0xFC, 0x07}, Bytes(2044, 0xA5))},
};

class WireBlock : public SimTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(WireBlock, IsWrittenOnceByteForByte) {
  const WireCase& c = GetParam();
  AddDevice();
  Open();
  world().calls.clear();
  testhost::Array words = testhost::Uint32(c.words);
  const testhost::Outcome out = Run(1, "WriteCmd", {words.get()});
  EXPECT_EQ(Transfers(), "W2048");
  ASSERT_TRUE(out.Filled());
  EXPECT_EQ(out.Column(), std::vector<double>{1});
  ASSERT_EQ(device().written.size(), 1u);
  Bytes expected(2048, 0);
  std::copy(c.front.begin(), c.front.end(), expected.begin());
  EXPECT_EQ(device().written[0].bytes, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, WireBlock, ::testing::ValuesIn(kWire),
                         [](const ::testing::TestParamInfo<WireCase>& p) {
                           return Label(p.param.label);
                         });

// --- Without a link -------------------------------------------------------------------

struct NoLinkCase {
  const char* command;
  std::vector<Arg> args;
  Result result;
};

void PrintTo(const NoLinkCase& c, std::ostream* os) {
  *os << c.command;
}

const NoLinkCase kNoLink[] = {
    {"WriteCmd", {U32({1, 2, 3})}, Status(false)},
    {"Read", {I32({16})}, Empty()},
    {"ReadI16", {I32({16})}, Empty()},
    {"ExecCmd", {U32({9})}, Empty()},
    {"GetData", {U32({1, 2, 5, 7})}, Empty()},
};

// Before any Open and after Close alike, every command returns at once
// without touching the platform, and the device's bytes stay unread.
class WithoutLink : public SimTest, public ::testing::WithParamInterface<NoLinkCase> {
 protected:
  void Check() {
    const NoLinkCase& c = GetParam();
    device().in.clear();
    device().Send(kResponse, Timing::AtOnce);
    world().calls.clear();
    const uint64_t start = world().nowMs;
    const Arguments args(c.args);
    const testhost::Outcome out = Run(1, c.command, args.get());
    EXPECT_TRUE(world().calls.empty()) << "the platform was called";
    EXPECT_EQ(world().nowMs, start);
    ASSERT_TRUE(out.Filled());
    EXPECT_EQ(out.Rows(), c.result.rows);
    EXPECT_EQ(out.Columns(), c.result.columns);
    EXPECT_EQ(out.Column(), c.result.values);
    EXPECT_EQ(device().in.size(), 1u);
    EXPECT_TRUE(device().written.empty());
  }
};

TEST_P(WithoutLink, BeforeOpen) {
  AddDevice();
  Check();
}

TEST_P(WithoutLink, AfterClose) {
  AddDevice();
  Open();
  Run(0, "Close");
  Check();
}

TEST_P(WithoutLink, AfterAFailedOpen) {
  AddDevice().refuseOpen = true;
  EXPECT_EQ(Run(0, "Open").printed, "Norvane::Connect false\n");
  Check();
}

INSTANTIATE_TEST_SUITE_P(Commands, WithoutLink, ::testing::ValuesIn(kNoLink),
                         [](const ::testing::TestParamInfo<NoLinkCase>& p) {
                           return std::string(p.param.command);
                         });

// --- The link stays usable ----------------------------------------------------------

using Exchanges = LinkOpen;

// A response too long for the buffer is read away, so the next exchange
// takes its own header, not the tail of this response.
TEST_F(Exchanges, NextExchangeAfterAnOverlongResponseGetsItsOwnResponse) {
  device().in.push_back(AtOnce(Header(4098)));
  device().in.push_back(AtOnce(Ramp(16388)));
  device().in.push_back(AtOnce(Header(3)));
  device().in.push_back(AtOnce(kBody2));
  testhost::Array words = testhost::Uint32({9});
  const testhost::Outcome first = Run(1, "ExecCmd", {words.get()});
  ASSERT_TRUE(first.Filled());
  EXPECT_EQ(first.Rows(), 0);
  EXPECT_EQ(first.Columns(), 0);

  world().calls.clear();
  const testhost::Outcome second = Run(1, "ExecCmd", {words.get()});
  EXPECT_EQ(Transfers(), "W2048 R4 R8");
  ASSERT_TRUE(second.Filled());
  EXPECT_EQ(second.Column(), kBody2Words);
  EXPECT_TRUE(device().in.empty());
}

// A device that answers each command block as it arrives: the module's
// reads follow its write, and consecutive exchanges do not mix.
TEST_F(Exchanges, ConsecutiveExchangesWithAnAnsweringDevice) {
  device().onWrite = [](sim::Device& d, const std::vector<uint8_t>& block) {
    // Echo word 1 back, plus one.
    const uint32_t w =
        block[2] | block[3] << 8 | block[4] << 16 | static_cast<uint32_t>(block[5]) << 24;
    d.SendResponse({w, w + 1}, Timing::Pending);
  };
  for (uint32_t w : {1u, 0x7FFFFFFFu, 0xFFFFFFF0u}) {
    SCOPED_TRACE(w);
    world().calls.clear();
    testhost::Array words = testhost::Uint32({w});
    const testhost::Outcome out = Run(1, "ExecCmd", {words.get()});
    EXPECT_EQ(Transfers(), "W2048 R4 R8");
    ASSERT_TRUE(out.Filled());
    EXPECT_EQ(out.Column(), (std::vector<double>{static_cast<double>(w), w + 1.0}));
  }
  EXPECT_TRUE(device().in.empty());
}

// A read the wait gave up on leaves no transfer behind: the next command
// runs its transfers normally, and the late bytes are what it reads.
TEST_F(Exchanges, CommandAfterATimedOutReadStartsClean) {
  device().in.push_back(Silent());
  device().in.push_back(AtOnce(kSixteen));
  testhost::Array n = testhost::Int32({16});
  const uint64_t start = world().nowMs;
  const testhost::Outcome late = Run(1, "Read", {n.get()});
  EXPECT_EQ(world().nowMs - start, 10000u);
  ASSERT_TRUE(late.Filled());
  EXPECT_EQ(late.Rows(), 0);
  EXPECT_EQ(late.Columns(), 0);

  const testhost::Outcome next = Run(1, "Read", {n.get()});
  ASSERT_TRUE(next.Filled());
  EXPECT_EQ(next.Column(), kSixteenWords);
  EXPECT_TRUE(world().violations.empty());
}

// --- The host giving less than asked ----------------------------------------------

struct HostFaultCase {
  const char* label;
  testhost::Faults faults;
  const char* command;
  std::vector<Arg> args;
  std::string transfers;
  bool filled;
};

void PrintTo(const HostFaultCase& c, std::ostream* os) {
  *os << c.label;
}

const testhost::Faults kNoData = {false, false, true, false};
const testhost::Faults kNoMatrix = {false, true, false, false};

// No data behind an argument refuses it; no matrix for the result still
// makes every transfer and fills no slot.
const HostFaultCase kHostFaults[] = {
    {"Read without data", kNoData, "Read", {I32({16})}, "", true},
    {"ReadI16 without data", kNoData, "ReadI16", {I32({16})}, "", true},
    {"WriteCmd without data", kNoData, "WriteCmd", {U32({1, 2, 3})}, "", true},
    {"ExecCmd without data", kNoData, "ExecCmd", {U32({1})}, "", true},
    {"GetData without data", kNoData, "GetData", {U32({1, 2, 5, 7})}, "", true},
    {"Read without a matrix", kNoMatrix, "Read", {I32({16})}, "R16", false},
    {"ReadI16 without a matrix", kNoMatrix, "ReadI16", {I32({16})}, "R16", false},
    {"WriteCmd without a matrix", kNoMatrix, "WriteCmd", {U32({1, 2, 3})}, "W2048", false},
    {"ExecCmd without a matrix", kNoMatrix, "ExecCmd", {U32({1})}, "W2048 R4 R8", false},
    {"GetData without a matrix",
     kNoMatrix,
     "GetData",
     {U32({1, 2, 5, 7})},
     "W2048 R4096 R4 R8",
     false},
};

class HostFault : public LinkOpen, public ::testing::WithParamInterface<HostFaultCase> {};

TEST_P(HostFault, NeverCrashesNorFillsASlotWithoutAMatrix) {
  const HostFaultCase& c = GetParam();
  if (std::string(c.command) == "GetData") {
    device().in.push_back(AtOnce(kData2));
  }
  device().in.push_back(AtOnce(kResponse));
  const Arguments args(c.args);
  testhost::HostFaults() = c.faults;
  const testhost::Outcome out = Run(1, c.command, args.get());
  testhost::HostFaults() = {};
  EXPECT_EQ(Transfers(), c.transfers);
  EXPECT_EQ(out.Filled(), c.filled);
  ExpectLinkOpen();
}

INSTANTIATE_TEST_SUITE_P(Commands, HostFault, ::testing::ValuesIn(kHostFaults),
                         [](const ::testing::TestParamInfo<HostFaultCase>& p) {
                           return Label(p.param.label);
                         });

}  // namespace
