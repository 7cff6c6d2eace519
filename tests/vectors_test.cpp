// Received bytes to result columns, on their own: row counts, unsigned
// words and signed values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gateway/vectors.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Rows, OnlyWholeWordsAndValuesCount) {
  const struct {
    int32_t got, wordRows, valueRows;
  } cases[] = {
      {0, 0, 0},
      {1, 0, 0},
      {2, 0, 1},
      {3, 0, 1},
      {4, 1, 2},
      {6, 1, 3},
      {7, 1, 3},
      {16, 4, 8},
      {16384, 4096, 8192},
      {524288, 131072, 262144},
      {524287, 131071, 262143},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Gateway::WordRows(c.got), c.wordRows) << "got " << c.got;
    EXPECT_EQ(Gateway::ValueRows(c.got), c.valueRows) << "got " << c.got;
  }
}

// A marker no conversion produces, to see which elements were written.
constexpr double kUntouched = -12345.5;

TEST(WordsToDoubles, UnsignedLittleEndianAndExact) {
  const Bytes bytes = {
      0x01, 0x00, 0x00, 0x00,  // 1
      0x00, 0x00, 0x00, 0x80,  // top bit alone
      0xFF, 0xFF, 0xFF, 0xFF,  // largest
      0x04, 0x03, 0x02, 0x01,  // byte order
      0xFF, 0xFF, 0xFF, 0x7F,  // largest without the top bit
  };
  const std::vector<double> expected = {1.0, 2147483648.0, 4294967295.0, 16909060.0, 2147483647.0};
  std::vector<double> out(expected.size() + 1, kUntouched);
  Gateway::WordsToDoubles(bytes.data(), static_cast<int32_t>(expected.size()), out.data());
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(out[k], expected[k]) << "row " << k;
    EXPECT_GE(out[k], 0.0) << "row " << k;
  }
  EXPECT_EQ(out.back(), kUntouched) << "wrote past its rows";
}

TEST(ValuesToDoubles, SignedLittleEndian) {
  const Bytes bytes = {0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00};
  const std::vector<double> expected = {-1.0, -32768.0, 32767.0, 1.0, 256.0, 0.0};
  std::vector<double> out(expected.size() + 1, kUntouched);
  Gateway::ValuesToDoubles(bytes.data(), static_cast<int32_t>(expected.size()), out.data());
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(out[k], expected[k]) << "row " << k;
  }
  EXPECT_EQ(out.back(), kUntouched) << "wrote past its rows";
}

TEST(Conversions, ReadOnlyTheBytesOfTheirRows) {
  // Heap copies of exactly the bytes the rows cover, so a read past them
  // shows under AddressSanitizer; trailing bytes of a count are not read.
  const Bytes words = {0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00};
  std::vector<double> out(2, kUntouched);
  Gateway::WordsToDoubles(Bytes(words).data(), 2, out.data());
  EXPECT_EQ(out, (std::vector<double>{16.0, 32.0}));

  const Bytes values = {0xFE, 0xFF};
  Gateway::ValuesToDoubles(Bytes(values).data(), 1, out.data());
  EXPECT_EQ(out[0], -2.0);
}

TEST(Conversions, NoRowsWriteNothing) {
  double out = kUntouched;
  const uint8_t byte = 0xFF;
  Gateway::WordsToDoubles(&byte, 0, &out);
  Gateway::ValuesToDoubles(&byte, 0, &out);
  EXPECT_EQ(out, kUntouched);
}

TEST(Conversions, SourceNeedNotBeAligned) {
  // Words in a command-block-like layout start at odd offsets.
  const Bytes bytes = {0xAA, 0x78, 0x56, 0x34, 0x12, 0x34, 0x12};
  double word = kUntouched;
  double value = kUntouched;
  Gateway::WordsToDoubles(bytes.data() + 1, 1, &word);
  Gateway::ValuesToDoubles(bytes.data() + 5, 1, &value);
  EXPECT_EQ(word, 305419896.0);  // 0x12345678
  EXPECT_EQ(value, 4660.0);      // 0x1234
}

// Every row count across a few chunks of the conversion, against a reading of
// the same bytes row by row: rows converted in chunks and rows converted one
// by one must agree, extremes included, and nothing past the rows is written.
TEST(Conversions, AgreeWithRowByRowReadingForEveryRowCount) {
  std::vector<uint32_t> words = {0x00000000, 0x00000001, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                 0x8000FFFF, 0x00017FFF, 0x7FFF8000, 0xFFFE0001};
  for (uint32_t x = 0x9E3779B9; words.size() < 41; x = x * 1664525u + 1013904223u) {
    words.push_back(x);
  }
  Bytes bytes;
  for (uint32_t w : words) {
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<uint8_t>(w >> shift));
    }
  }
  for (int32_t rows = 0; rows <= 40; ++rows) {
    std::vector<double> out(static_cast<size_t>(rows) + 1, kUntouched);
    Gateway::WordsToDoubles(bytes.data(), rows, out.data());
    for (int32_t k = 0; k < rows; ++k) {
      EXPECT_EQ(out[k], static_cast<double>(words[k])) << rows << " rows, word row " << k;
    }
    EXPECT_EQ(out.back(), kUntouched) << rows << " word rows: wrote past them";

    std::fill(out.begin(), out.end(), kUntouched);
    Gateway::ValuesToDoubles(bytes.data(), rows, out.data());
    for (int32_t k = 0; k < rows; ++k) {
      int32_t value = bytes[2 * k] | bytes[2 * k + 1] << 8;
      value -= value >= 32768 ? 65536 : 0;
      EXPECT_EQ(out[k], static_cast<double>(value)) << rows << " rows, value row " << k;
    }
    EXPECT_EQ(out.back(), kUntouched) << rows << " value rows: wrote past them";
  }
}

}  // namespace
