// "Read" and "ReadI16" as conversations with the simulated device: one read
// of the count asked for, and the bytes that arrived as 32-bit words or
// signed 16-bit values. The test each row runs is in commands_test.cpp.
#include <cstdint>
#include <limits>
#include <vector>

#include "tests/support/conversation.h"

namespace {

using namespace Support;  // the vocabulary of the tables

const Case kRead[] = {
    {"Read", "16 bytes, top bit set", {I32({16})}, {Read(16, kSixteen)}, Col(kSixteenWords)},
    {"Read",
     "16 bytes after a while",
     {I32({16})},
     {Read(16, After(2500, kSixteen))},
     Col(kSixteenWords)},
    {"Read",
     "6 bytes, trailing 2 dropped",
     {I32({16})},
     {Read(16, {1, 2, 3, 4, 5, 6})},
     Col({67305985})},
    {"Read", "2 bytes give 0 x 1", {I32({16})}, {Read(16, {1, 2})}, NoRows()},
    {"Read", "1 byte gives 0 x 1", {I32({16})}, {Read(16, {0x7F})}, NoRows()},
    {"Read", "0 bytes give 0 x 0", {I32({16})}, {Read(16, AtOnce({}))}, Empty()},
    {"Read", "nothing within the wait", {I32({16})}, {Read(16, Silent())}, Empty()},
    {"Read", "the transfer fails", {I32({16})}, {Read(16, Failing())}, Empty()},
    {"Read",
     "only the first element counts",
     {I32({16, 99})},
     {Read(16, kSixteen)},
     Col(kSixteenWords)},
    {"Read",
     "first element of a matrix",
     {I32({8, 99, 99, 99}, 2, 2)},
     {Read(8, kSixteen)},
     Col({1, 4294967295.0}),
     8},
    {"Read", "count of 0", {I32({0})}, {Read(0, AtOnce({}))}, Empty()},
    {"Read", "whole buffer", {I32({16384})}, {Read(16384, kFull)}, Col(AsWords(kFull, 16384))},
    {"Read", "more sent than asked stays", {I32({4})}, {Read(4, kSixteen)}, Col({1}), 12},
    {"Read", "no result still reads", {I32({16})}, {Read(16, kSixteen)}, {}, 0, 0},
    {"Read", "two results still read", {I32({16})}, {Read(16, kSixteen)}, {}, 0, 2},
    // Refused: nothing is read, the result is empty.
    {"Read", "beyond the buffer", {I32({16385})}, {Unread(kSixteen)}, Empty(), 16},
    {"Read", "negative count", {I32({-1})}, {Unread(kSixteen)}, Empty(), 16},
    {"Read",
     "most negative count",
     {I32({std::numeric_limits<int32_t>::min()})},
     {Unread(kSixteen)},
     Empty(),
     16},
    {"Read",
     "largest count",
     {I32({std::numeric_limits<int32_t>::max()})},
     {Unread(kSixteen)},
     Empty(),
     16},
    {"Read", "empty int32", {I32({})}, {Unread(kSixteen)}, Empty(), 16},
    {"Read", "double count", {Dbl({16})}, {Unread(kSixteen)}, Empty(), 16},
    {"Read", "uint32 count", {U32({16})}, {Unread(kSixteen)}, Empty(), 16},
    {"Read", "text count", {Txt("16")}, {Unread(kSixteen)}, Empty(), 16},
    {"Read", "no count", {}, {Unread(kSixteen)}, Empty(), 16},
    {"Read", "third argument", {I32({16}), Dbl({1})}, {Unread(kSixteen)}, Empty(), 16},
};
INSTANTIATE_TEST_SUITE_P(Read, Conversation, ::testing::ValuesIn(kRead), ByLabel());

const Bytes kEightValues = {0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00};

const Case kReadI16[] = {
    {"ReadI16",
     "8 bytes, FF FF is -1",
     {I32({8})},
     {Read(8, kEightValues)},
     Col({-1, -32768, 32767, 1})},
    {"ReadI16",
     "3 bytes, trailing byte dropped",
     {I32({8})},
     {Read(8, {0x02, 0x01, 0xFF})},
     Col({258})},
    {"ReadI16", "1 byte gives 0 x 1", {I32({8})}, {Read(8, {0xFF})}, NoRows()},
    {"ReadI16", "0 bytes give 0 x 0", {I32({8})}, {Read(8, AtOnce({}))}, Empty()},
    {"ReadI16", "nothing within the wait", {I32({8})}, {Read(8, Silent())}, Empty()},
    {"ReadI16",
     "whole buffer",
     {I32({524288})},
     {Read(524288, kHuge)},
     Col(AsValues(kHuge, 524288))},
    {"ReadI16",
     "beyond Read's buffer",
     {I32({16385})},
     {Read(16385, Ramp(16385))},
     Col(AsValues(Ramp(16385), 16385))},
    {"ReadI16",
     "first element of a matrix",
     {I32({4, 8}, 1, 2)},
     {Read(4, kEightValues)},
     Col({-1, -32768}),
     4},
    {"ReadI16", "no result still reads", {I32({8})}, {Read(8, kEightValues)}, {}, 0, 0},
    {"ReadI16", "beyond the buffer", {I32({524289})}, {Unread(kEightValues)}, Empty(), 8},
    {"ReadI16", "negative count", {I32({-8})}, {Unread(kEightValues)}, Empty(), 8},
    {"ReadI16", "empty int32", {I32({})}, {Unread(kEightValues)}, Empty(), 8},
    {"ReadI16", "double count", {Dbl({8})}, {Unread(kEightValues)}, Empty(), 8},
    {"ReadI16", "third argument", {I32({8}), I32({8})}, {Unread(kEightValues)}, Empty(), 8},
};
INSTANTIATE_TEST_SUITE_P(ReadI16, Conversation, ::testing::ValuesIn(kReadI16), ByLabel());

}  // namespace
