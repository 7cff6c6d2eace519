// The noise of generated data: a small seeded generator, so that a rule's
// noise costs next to nothing however many rules a scenario has, and the
// same seed gives the same noise on every build.
#ifndef NORVANE_SIM_NOISE_H
#define NORVANE_SIM_NOISE_H

#include <cstdint>

namespace Sim {

// SplitMix64: eight bytes of state. A uniform random bit generator, for
// std::uniform_int_distribution.
class NoiseSource {
 public:
  using result_type = uint64_t;
  explicit NoiseSource(uint64_t seed) : state_(seed) {}
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~result_type{0}; }
  result_type operator()() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

}  // namespace Sim

#endif  // NORVANE_SIM_NOISE_H
