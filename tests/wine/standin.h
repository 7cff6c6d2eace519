// What the Wine test's stand-in DLLs offer the test program beside the
// Windows operations they replace: their findings and their bookkeeping.
// Looked up with GetProcAddress, so the test program links none of them.
#ifndef NORVANE_TESTS_WINE_STANDIN_H
#define NORVANE_TESTS_WINE_STANDIN_H

#include <cstdint>

extern "C" {

// Every value a caller passed that the real DLL would not take, one line
// each; empty when all were right. Read, then cleared by NorvaneStandinReset.
using StandinProblems = const char* (*)();
// Handles of the DLL's own still held by callers (device information sets;
// WinUSB interface handles).
using StandinLive = int (*)();
using StandinReset = void (*)();
// winusb.dll: the time-out last set on a pipe (0 if none), the pipes reset
// since the last NorvaneStandinReset (how many; the first `room` of them in
// order into pipes) and how many completion queries waited.
using StandinPipeTimeout = uint32_t (*)(uint8_t pipe);
using StandinResets = uint32_t (*)(uint8_t* pipes, uint32_t room);
using StandinWaitedQueries = int (*)();

}  // extern "C"

// Names the device paths the emulated SetupAPI presents, separated by '|'.
constexpr const char* kStandinDevicesVariable = "NORVANE_STANDIN_DEVICES";

#endif  // NORVANE_TESTS_WINE_STANDIN_H
