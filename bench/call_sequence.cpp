// A fixed sequence of module calls for callgrind to count: the instructions
// of each call are a figure that does not depend on the machine's load.
//
// Usage: norvane_callgrind [CASE]. Every case runs its call kCalls times
// inside Measured(), which the counting run collects alone (Open, the
// device's side of each exchange and the floor's setup stay outside).
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/rig.h"

namespace {

constexpr int kCalls = 10;

// Collected by callgrind; kept out of line so that it stays one function.
__attribute__((noinline)) void Measured(const std::function<void()>& call) {
  call();
}

struct Case {
  const char* name;
  std::function<void(Bench::Rig&)> run;
};

void Repeat(Bench::Rig& rig, const std::function<void()>& setup,
            const std::function<void()>& call) {
  for (int i = 0; i < kCalls; ++i) {
    setup();
    Measured(call);
    rig.Tidy();
  }
}

void GetData(Bench::Rig& rig, uint32_t blocks) {
  const TestHost::Array name = TestHost::Text("GetData");
  const TestHost::Array words = TestHost::Uint32({0x47440000u, 0, 0, blocks});
  const std::vector<uint8_t> data = Bench::Pattern(blocks * Bench::kBlockBytes);
  Repeat(
      rig,
      [&] {
        rig.Queue(data);
        rig.QueueResponse(2);
      },
      [&] { rig.Call(name.get(), words.get()); });
}

void FloorGetData(Bench::Rig& rig, uint32_t blocks) {
  const auto bytes = static_cast<int32_t>(blocks) * Bench::kBlockBytes;
  const std::vector<uint8_t> data = Bench::Pattern(static_cast<size_t>(bytes));
  std::vector<uint8_t> buffer(static_cast<size_t>(bytes) + 1);
  Repeat(
      rig, [] {}, [&] { Bench::FloorGetData(data.data(), buffer.data(), bytes); });
}

void Simple(Bench::Rig& rig, const char* command, const mxArray* arg,
            const std::function<void()>& setup) {
  const TestHost::Array name = TestHost::Text(command);
  Repeat(rig, setup, [&] { rig.Call(name.get(), arg); });
}

void ExecCmd(Bench::Rig& rig, uint32_t n) {
  const TestHost::Array words = TestHost::Uint32({0x45430000u, 1});
  Simple(rig, "ExecCmd", words.get(), [&] { rig.QueueResponse(n); });
}

void ReadCase(Bench::Rig& rig, const char* command, int32_t n) {
  const TestHost::Array count = TestHost::Int32({n});
  const std::vector<uint8_t> data = Bench::Pattern(static_cast<size_t>(n));
  Simple(rig, command, count.get(), [&] { rig.Queue(data); });
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"Vers", [](Bench::Rig& r) { Simple(r, "Vers", nullptr, [] {}); }},
      {"ExecCmd/N=1", [](Bench::Rig& r) { ExecCmd(r, 1); }},
      {"ExecCmd/N=2", [](Bench::Rig& r) { ExecCmd(r, 2); }},
      {"ExecCmd/N=4097", [](Bench::Rig& r) { ExecCmd(r, 4097); }},
      {"WriteCmd",
       [](Bench::Rig& r) {
         const TestHost::Array words = TestHost::Uint32({0x57430000u, 1, 2, 3});
         Simple(r, "WriteCmd", words.get(), [] {});
       }},
      {"Read/64", [](Bench::Rig& r) { ReadCase(r, "Read", 64); }},
      {"Read/16384", [](Bench::Rig& r) { ReadCase(r, "Read", 16384); }},
      {"ReadI16/64", [](Bench::Rig& r) { ReadCase(r, "ReadI16", 64); }},
      {"ReadI16/524288", [](Bench::Rig& r) { ReadCase(r, "ReadI16", 524288); }},
      {"GetData/B=0", [](Bench::Rig& r) { GetData(r, 0); }},
      {"GetData/B=1", [](Bench::Rig& r) { GetData(r, 1); }},
      {"GetData/B=16", [](Bench::Rig& r) { GetData(r, 16); }},
      {"GetData/B=256", [](Bench::Rig& r) { GetData(r, 256); }},
      {"Floor/B=1", [](Bench::Rig& r) { FloorGetData(r, 1); }},
      {"Floor/B=16", [](Bench::Rig& r) { FloorGetData(r, 16); }},
      {"Floor/B=256", [](Bench::Rig& r) { FloorGetData(r, 256); }},
  };
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: %s CASE\ncases (each called %d times):\n", argv[0], kCalls);
    for (const Case& c : Cases()) {
      std::printf("  %s\n", c.name);
    }
    return argc == 1 ? 0 : 2;
  }
  Bench::SteadyHeap();
  for (const Case& c : Cases()) {
    if (std::strcmp(c.name, argv[1]) == 0) {
      Bench::Rig rig;
      if (!rig.open()) {
        std::fprintf(stderr, "Open failed\n");
        return 1;
      }
      c.run(rig);
      return 0;
    }
  }
  std::fprintf(stderr, "unknown case %s\n", argv[1]);
  return 2;
}
