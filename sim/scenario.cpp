// Loading and applying a scenario: the file read, its description made into
// devices with their firmware, the devices put into the world, and what the
// simulation variant does with the environment variable.
#include "sim/scenario.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "sim/firmware.h"
#include "sim/scenario_description.h"

namespace sim {

const char* const kScenarioVariable = "NORVANE_SIM_SCENARIO";

namespace {

// The devices of one entry, numbered on from the `out.size()` made before.
void MakeDevices(const DeviceDescription& entry, const std::string& transcript,
                 std::vector<Device>& out) {
  for (int64_t i = 0; i < entry.count; ++i) {
    const size_t n = out.size();
    Device d = NorvaneDevice("\\\\?\\usb#vid_0000&pid_0000#sim" + std::to_string(n) +
                             "#{e63702f7-adb0-4991-a6e3-a1ac0d274644}");
    if (!entry.path.empty()) {
      d.path = entry.count > 1 ? entry.path + "#" + std::to_string(i) : entry.path;
    }
    d.present = entry.present;
    d.speed = entry.speed;
    d.pipes = entry.pipes;
    d.refuseOpen = entry.refuseOpen;
    d.refuseError = entry.openError;
    // The transcript is what a scenario keeps of the writes.
    d.keepWritten = false;
    // Only the first device carries the transcript, so that copies do not
    // interleave in one file.
    Program(d, entry.replies, n == 0 ? transcript : std::string());
    out.push_back(std::move(d));
  }
}

Scenario Make(const ScenarioDescription& description) {
  Scenario s;
  s.realTime = description.realTime;
  s.transcript = description.transcript;
  for (const DeviceDescription& entry : description.devices) {
    MakeDevices(entry, description.transcript, s.devices);
  }
  return s;
}

}  // namespace

bool ParseScenario(const std::string& text, const std::string& baseDir, Scenario& out,
                   std::string& error) {
  ScenarioDescription description;
  if (!ParseDescription(text, baseDir, description, error)) {
    return false;
  }
  try {
    out = Make(description);
  } catch (const std::exception& e) {
    error = OneLine(e.what());
    return false;
  }
  return true;
}

bool LoadScenarioFile(const std::string& path, Scenario& out, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "cannot read " + path + ": not a file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) {
    text << in.rdbuf();
  }
  if (!in || in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  Scenario parsed;
  std::string why;
  if (!ParseScenario(text.str(), slash == 0 ? "/" : dir, parsed, why)) {
    error = path + ": " + why;
    return false;
  }
  if (!parsed.transcript.empty() && !std::ofstream(parsed.transcript, std::ios::app)) {
    error = path + ": transcript: cannot write " + parsed.transcript;
    return false;
  }
  out = std::move(parsed);
  return true;
}

void ApplyScenario(World& world, Scenario scenario) {
  world.devices = std::move(scenario.devices);
  world.realTime = scenario.realTime;
}

std::string ScenarioFromEnvironment(World& world) {
  const char* path = std::getenv(kScenarioVariable);
  if (path == nullptr || path[0] == '\0') {
    return std::string();
  }
  // A long session must not keep every platform call.
  world.recordCalls = false;
  Scenario scenario;
  std::string error;
  try {
    if (!LoadScenarioFile(path, scenario, error)) {
      return OneLine("NorvaneUsb simulation: no device, scenario " + error);
    }
    ApplyScenario(world, std::move(scenario));
  } catch (const std::exception& e) {
    return OneLine(std::string("NorvaneUsb simulation: no device, scenario not loaded: ") +
                   e.what());
  }
  return std::string();
}

}  // namespace sim
