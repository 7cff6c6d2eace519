#include "sim/signal.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <utility>

#include "wire/wire.h"

namespace Sim {

namespace {

// Rounded half away from zero (as std::round) and clamped to 16 bits, with
// no library call: it runs for every value a noisy rule sends. The parser
// admits only parameters that keep values finite; were one not, it would
// give 0, never a conversion of NaN.
int16_t Clamp(double v) {
  if (!std::isfinite(v)) {
    return 0;
  }
  if (v >= 32767) {
    return 32767;
  }
  if (v <= -32768) {
    return -32768;
  }
  const int whole = static_cast<int>(v);  // toward zero
  const double part = v - whole;          // exact
  // Without branches: a noisy signal's parts fall either way at random.
  return static_cast<int16_t>(whole + (part >= 0.5) - (part <= -0.5));
}

// Sample k of a sine, before noise, rounding and clamping.
double SineAt(const DataGenerator& g, size_t k) {
  const double kTwoPi = 6.283185307179586;
  return g.offset + g.amplitude * std::sin(kTwoPi * static_cast<double>(k) / g.period + g.phase);
}

// Sample k of the generator's signal, likewise.
double Sample(const DataGenerator& g, size_t k) {
  switch (g.kind) {
    case DataGenerator::Values:
      return g.values[k % g.values.size()];
    case DataGenerator::Constant:
      return g.constant;
    case DataGenerator::Ramp: {
      // Wraps as 16-bit arithmetic does.
      const int64_t raw = (g.start + g.step * static_cast<int64_t>(k % 65536)) & 0xFFFF;
      return static_cast<double>(raw >= 32768 ? raw - 65536 : raw);
    }
    case DataGenerator::Sine:
      return SineAt(g, k);
  }
  return 0;
}

void Put(uint8_t* at, int16_t value) {
  const auto u = static_cast<uint16_t>(value);
  at[0] = static_cast<uint8_t>(u);
  at[1] = static_cast<uint8_t>(u >> 8);
}

int16_t Get(const uint8_t* at) {
  return static_cast<int16_t>(static_cast<uint16_t>(at[0] | at[1] << 8));
}

}  // namespace

const PartBytes::Shared& Signal(const DataPart& data, size_t values) {
  PartBytes::Shared& kept = data.signal->bytes;
  const size_t made = kept ? kept->size() / 2 : 0;
  if (made >= values) {
    return kept;
  }
  const size_t blocks = data.blocks >= 0 ? static_cast<size_t>(data.blocks)
                                         : static_cast<size_t>(Wire::kMaxDataBlocks);
  const size_t most = blocks * kBlockBytes / 2 + (data.delivery.longBy + 1) / 2;
  const size_t want = std::max(values, std::min(made + made / 2, most));
  auto signal = std::make_shared<std::vector<uint8_t>>();
  signal->reserve(want * 2);
  if (kept) {
    signal->assign(kept->begin(), kept->end());
  }
  signal->resize(want * 2);
  for (size_t k = made; k < want; ++k) {
    Put(&(*signal)[2 * k], Clamp(Sample(data.generator, k)));
  }
  kept = std::move(signal);
  return kept;
}

// A chunk at a time: the draws, which are serial, then a plain loop over
// them.
std::vector<uint8_t> Noisy(const DataPart& data, size_t values, NoiseSource& rng) {
  const DataGenerator& g = data.generator;
  std::uniform_int_distribution<int64_t> jitter(-g.noise, g.noise);
  std::vector<uint8_t> bytes(values * 2);
  // Constants, value lists and ramps are whole numbers, so a noisy value is
  // the noise-free one plus the draw, clamped; a sine is rounded after it.
  const bool whole = g.kind != DataGenerator::Sine;
  const PartBytes::Shared signal = whole ? Signal(data, values) : nullptr;
  const uint8_t* plain = whole ? signal->data() : nullptr;
  constexpr size_t kChunk = 1024;
  int32_t draws[kChunk];
  for (size_t first = 0; first < values; first += kChunk) {
    const size_t n = std::min(kChunk, values - first);
    for (size_t i = 0; i < n; ++i) {
      draws[i] = static_cast<int32_t>(jitter(rng));
    }
    uint8_t* out = bytes.data() + 2 * first;
    if (whole) {
      for (size_t i = 0; i < n; ++i) {
        const int32_t v = Get(plain + 2 * (first + i)) + draws[i];
        Put(out + 2 * i, static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)));
      }
    } else {
      for (size_t i = 0; i < n; ++i) {
        Put(out + 2 * i, Clamp(SineAt(g, first + i) + draws[i]));
      }
    }
  }
  return bytes;
}

}  // namespace Sim
