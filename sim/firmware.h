// The firmware of a scenario's device: reads each command block the host
// writes, picks the first reply rule that matches it, queues the reply
// (generated data, the response) or faults the write, and keeps the
// transcript. Internal to the simulation; sim/scenario.h is the interface.
#ifndef NORVANE_SIM_FIRMWARE_H
#define NORVANE_SIM_FIRMWARE_H

#include <string>
#include <vector>

#include "sim/device.h"
#include "sim/scenario_description.h"

namespace sim {

// Installs the firmware on the device (its onWriteStart, onWrite and onFile
// hooks). `transcript` is the file it appends to; empty for none.
void Program(Device& device, std::vector<ReplyRule> rules, const std::string& transcript);

}  // namespace sim

#endif  // NORVANE_SIM_FIRMWARE_H
