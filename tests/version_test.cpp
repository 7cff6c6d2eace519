// One version number: CMake's project version, what "Vers" gives, and the
// newest section of the change log agree.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/testhost/testhost.h"

namespace {

// The three numbers of "major.minor.patch", or nothing if it is not one.
std::vector<double> Numbers(const std::string& version) {
  std::smatch m;
  if (!std::regex_match(version, m, std::regex(R"((\d+)\.(\d+)\.(\d+))"))) {
    return {};
  }
  return {std::stod(m[1]), std::stod(m[2]), std::stod(m[3])};
}

TEST(Version, VersGivesTheProjectVersion) {
  const std::vector<double> project = Numbers(NORVANE_PROJECT_VERSION);
  ASSERT_EQ(project.size(), 3u) << NORVANE_PROJECT_VERSION;
  TestHost::Array name = TestHost::Text("Vers");
  TestHost::Outcome out = TestHost::Call(1, {name.get()});
  ASSERT_TRUE(out.Filled());
  EXPECT_EQ(out.Column(), project) << "CMake's project version is " << NORVANE_PROJECT_VERSION;
}

TEST(Version, NewestChangeLogSectionIsTheProjectVersion) {
  std::ifstream log(NORVANE_CHANGELOG);
  ASSERT_TRUE(log) << NORVANE_CHANGELOG;
  const std::regex heading(R"(## \[?(\d+\.\d+\.\d+)\]?( .*)?)");
  std::string line;
  std::smatch m;
  while (std::getline(log, line)) {
    if (std::regex_match(line, m, heading)) {
      EXPECT_EQ(m[1].str(), NORVANE_PROJECT_VERSION);
      return;
    }
  }
  ADD_FAILURE() << "no version heading in " << NORVANE_CHANGELOG;
}

}  // namespace
