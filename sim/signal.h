// The values of a data block as a reply rule generates them: its
// generator's samples, rounded and clamped to 16 bits, little-endian, with
// noise when the rule adds it. Internal to the simulation.
#ifndef NORVANE_SIM_SIGNAL_H
#define NORVANE_SIM_SIGNAL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/noise.h"
#include "sim/scenario_description.h"

namespace Sim {

// The rule's signal without noise, holding at least `values` values. It
// grows by at least half again (up to what the rule can ever send), so that
// blocks of rising sizes do not make it again and again; growing makes a
// new vector, and what shares the one before keeps it.
const PartBytes::Shared& Signal(const DataPart& data, size_t values);

// `values` values of a noisy signal. The noise generator gives one draw per
// value, in order, and goes on from block to block.
std::vector<uint8_t> Noisy(const DataPart& data, size_t values, NoiseSource& rng);

}  // namespace Sim

#endif  // NORVANE_SIM_SIGNAL_H
