// The memory a scenario file can cost: the largest files of each shape the
// parser's bounds allow, loaded in a child process whose address space is
// limited to kBudget beyond what it had. Legal ones load, the rest are
// refused with their reason, and none runs out. Each prints its peak
// resident memory (docs/scenarios.md gives the figures).
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "sim/scenario.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Address space a load may take beyond the child's own at the start.
constexpr size_t kBudget = size_t{192} << 20;

std::string Repeat(const std::string& item, size_t n) {
  std::string out;
  out.reserve((item.size() + 1) * n);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) {
      out += ',';
    }
    out += item;
  }
  return out;
}

long StatusKib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) {
      return std::atol(line.c_str() + std::strlen(key));
    }
  }
  return -1;
}

struct FileCase {
  const char* name;
  std::function<std::string()> text;
  const char* refusal;  // null: the file loads
};

void PrintTo(const FileCase& c, std::ostream* os) {
  *os << c.name;
}

std::string Devices(size_t entries, const std::string& entry) {
  return R"({"devices": [)" + Repeat(entry, entries) + "]}";
}

std::string Rules(const std::string& rule, size_t n) {
  return R"({"replies": [)" + Repeat(rule, n) + "]}";
}

std::string Unknown(const std::string& value) {
  return R"({"device": {"x": )" + value + "}}";
}

class LargestFile : public ::testing::TestWithParam<FileCase> {};

// The child's report: its exit status says whether the outcome was the
// expected one, the pipe carries its peak in KiB.
TEST_P(LargestFile, LoadsWithinTheMemoryLimit) {
  if (const char* preload = std::getenv("LD_PRELOAD")) {
    if (std::strstr(preload, "vgpreload") != nullptr) {
      GTEST_SKIP() << "under valgrind, whose own memory is in the address space";
    }
  }
  // The test's own process in the name: runs of other builds on the same
  // machine write their files beside it.
  const std::string file = ::testing::TempDir() + "norvane_memory_" + std::to_string(getpid()) +
                           "_" + GetParam().name + ".json";
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    {
      const std::string text = GetParam().text();
      std::ofstream(file, std::ios::binary) << text;
    }
    // Free memory back to the system and the peak reset, so that the peak
    // is the load's alone.
    malloc_trim(0);
    const int clear = open("/proc/self/clear_refs", O_WRONLY);
    if (clear >= 0) {
      const ssize_t written = write(clear, "5", 1);
      (void)written;
      close(clear);
    }
    const long start = StatusKib("VmRSS:");
    if (!kSanitized) {
      // The sanitizer reserves its shadow up front: no limit can be set.
      const rlimit limit = {
          static_cast<rlim_t>(StatusKib("VmSize:")) * 1024 + kBudget,
          static_cast<rlim_t>(StatusKib("VmSize:")) * 1024 + kBudget,
      };
      setrlimit(RLIMIT_AS, &limit);
    }
    Sim::Scenario s;
    std::string error;
    const bool loaded = Sim::LoadScenarioFile(file, s, error);
    const long peak = StatusKib("VmHWM:") - start;
    const ssize_t sent = write(report[1], &peak, sizeof(peak));
    (void)sent;
    const bool expected = GetParam().refusal == nullptr
                              ? loaded
                              : !loaded && error.find(GetParam().refusal) != std::string::npos;
    if (!expected) {
      std::fprintf(stderr, "%s: %s\n", loaded ? "loaded" : "refused", error.c_str());
    }
    std::fflush(stderr);
    _exit(expected ? 0 : 1);
  }
  close(report[1]);
  long peak = -1;
  const ssize_t got = read(report[0], &peak, sizeof(peak));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::remove(file.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "the child was killed, signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "not the expected outcome (see its line above)";
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof(peak)));
  std::printf("peak resident memory of the load: %ld KiB\n", peak);
  RecordProperty("peak_kib", std::to_string(peak));
}

INSTANTIATE_TEST_SUITE_P(
    MemoryBound, LargestFile,
    ::testing::Values(
        // The largest legal files of each shape.
        FileCase{"many_rules",
                 [] {
                   return Devices(16, Rules(R"({"match": [4294967295, "*", "..."],
                     "response": {"body": [1, 2, 3]}, "data": {"constant": 1}})",
                                            4096));
                 },
                 nullptr},
        FileCase{"long_match_lists",
                 [] {
                   return R"({"device": )" +
                          Rules(R"({"match": [)" + Repeat("4294967295", 511) + R"(, "..."]})",
                                2000) +
                          "}";
                 },
                 nullptr},
        FileCase{"big_value_lists",
                 [] {
                   return R"({"device": )" +
                          Rules(R"({"match": [], "data": {"values": [)" + Repeat("-32768", 262144) +
                                    "]}}",
                                3) +
                          "}";
                 },
                 nullptr},
        FileCase{"long_bodies",
                 [] {
                   return R"({"device": )" +
                          Rules(R"({"match": [], "response": {"body": [)" +
                                    Repeat("4294967295", 8192) + "]}}",
                                127) +
                          "}";
                 },
                 nullptr},
        // Answers in sequences to the value bound: a response each, and
        // computed words.
        FileCase{"long_sequences",
                 [] {
                   return R"({"device": )" +
                          Rules(R"({"match": [], "sequence": [)" +
                                    Repeat(R"({"response": {}})", 4096) + "]}",
                                127) +
                          "}";
                 },
                 nullptr},
        FileCase{"computed_words",
                 [] {
                   return R"({"device": )" +
                          Rules(R"({"match": [], "response": {"body": [)" +
                                    Repeat(R"({"echo": 511})", 8192) + "]}}",
                                63) +
                          "}";
                 },
                 nullptr},
        FileCase{"long_paths",
                 [] { return Devices(16, R"({"path": ")" + std::string(4096, 'p') + R"("})"); },
                 nullptr},
        FileCase{"whitespace_to_the_cap",
                 [] { return R"({"device": {}})" + std::string(Sim::kMaxScenarioBytes - 14, ' '); },
                 nullptr},
        // The costliest trees the bounds let the parser build before the
        // fields are read and the file refused.
        FileCase{"deepest_nesting",
                 [] {
                   // Thirteen deep in the three that hold them: the deepest allowed.
                   return Unknown("[" + Repeat(std::string(13, '[') + std::string(13, ']'), 80000) +
                                  "]");
                 },
                 "device.x: unknown field"},
        FileCase{"objects_in_objects",
                 [] { return Unknown("[" + Repeat(R"({"a": {}})", 524280) + "]"); },
                 "device.x: unknown field"},
        FileCase{"empty_objects", [] { return Unknown("[" + Repeat("{}", 1048570) + "]"); },
                 "device.x: unknown field"},
        FileCase{
            "strings_to_the_cap",
            [] { return Unknown("[" + Repeat("\"" + std::string(16, 's') + "\"", 880000) + "]"); },
            "device.x: unknown field"},
        FileCase{
            "one_string_to_the_cap",
            [] { return Unknown("\"" + std::string(Sim::kMaxScenarioBytes - 40, 's') + "\""); },
            "device.x: unknown field"},
        FileCase{"numbers_past_the_value_bound",
                 [] { return Unknown("[" + Repeat("0", 1 << 21) + "]"); },
                 "more than 1048576 values in the file"}),
    [](const ::testing::TestParamInfo<FileCase>& p) { return std::string(p.param.name); });

}  // namespace
