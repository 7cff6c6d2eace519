#include "tests/support/transcript_summary.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

namespace TestSupport {

namespace {

using nlohmann::json;

std::string Joined(const json& words) {
  std::string text;
  for (const json& w : words) {
    text += " " + std::to_string(w.get<uint64_t>());
  }
  return text;
}

std::vector<uint8_t> HexBytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// How a part went out, after what it was made as (`nominal` bytes).
std::string HowSent(const json& e, size_t nominal) {
  const std::string outcome = e.value("outcome", "");
  if (outcome == "silent" || outcome == "stall") {
    return e.contains("bytes") ? " (bytes with " + outcome + ")" : " (" + outcome + ")";
  }
  std::string text;
  const size_t sent = e.at("bytes").get<std::string>().size() / 2;
  if (sent != nominal) {
    text += " (sent " + std::to_string(sent) + " bytes)";
  }
  if (outcome == "error") {
    text += " (error " + std::to_string(e.at("error").get<uint64_t>()) + ")";
  } else if (!outcome.empty()) {
    text += " (outcome " + outcome + ")";
  }
  if (e.value("zlp", false)) {
    text += " (zlp)";
  }
  return text;
}

std::string One(const json& e) {
  const std::string kind = e.at("kind").get<std::string>();
  if (kind == "command") {
    return "command " + std::to_string(e.at("words").size()) + Joined(e.at("words"));
  }
  if (kind == "response") {
    const json& words = e.at("words");
    std::string text = "response" + Joined(words) + HowSent(e, words.size() * 4);
    if (e.contains("bytes") && !e.contains("outcome") && text.find("(sent") == std::string::npos) {
      // Sent as made: the bytes are the words, little-endian.
      const std::vector<uint8_t> bytes = HexBytes(e.at("bytes").get<std::string>());
      for (size_t i = 0; i < words.size(); ++i) {
        const uint64_t w = words[i].get<uint64_t>();
        for (size_t k = 0; k < 4; ++k) {
          if (bytes[4 * i + k] != static_cast<uint8_t>(w >> (8 * k))) {
            throw std::runtime_error("response bytes are not its words");
          }
        }
      }
    }
    return text;
  }
  if (kind == "data") {
    const size_t length = e.at("length").get<size_t>();
    return "data " + std::to_string(length) + HowSent(e, length);
  }
  if (kind == "in") {
    std::string text = "in " + std::to_string(e.at("bytes").get<std::string>().size() / 2);
    const std::string outcome = e.value("outcome", "");
    if (outcome == "error") {
      text += " (error " + std::to_string(e.at("error").get<uint64_t>()) + ")";
    } else if (!outcome.empty()) {
      text += " (" + outcome + ")";
    }
    return text;
  }
  if (kind == "write") {
    const std::string outcome = e.at("outcome").get<std::string>();
    if (outcome == "refused") {
      return "write refused (error " + std::to_string(e.at("error").get<uint64_t>()) + ")";
    }
    if (outcome == "taken in part") {
      return "write took " + std::to_string(e.at("took").get<uint64_t>()) + " of " +
             std::to_string(e.at("offered").get<uint64_t>()) + " bytes";
    }
    return "write " + outcome;
  }
  if (kind == "lost") {
    const uint64_t n = e.at("count").get<uint64_t>();
    return "(" + std::to_string(n) + (n == 1 ? " line lost)" : " lines lost)");
  }
  if (kind == "mismatch") {
    std::string text =
        "mismatch " + std::to_string(e.at("command").get<uint64_t>()) + Joined(e.at("words"));
    if (e.contains("recorded")) {
      return text + " recorded" + Joined(e.at("recorded"));
    }
    return text + " " + e.at("outcome").get<std::string>();
  }
  if (kind == "note") {
    return "note " + e.at("text").get<std::string>();
  }
  return kind;
}

}  // namespace

std::string Summary(const std::string& transcript) {
  std::istringstream in(transcript);
  std::string out;
  std::string line;
  uint64_t last = 0;
  for (size_t n = 1; std::getline(in, line); ++n) {
    try {
      const json e = json::parse(line);
      if (!e.is_object() || !e.at("t").is_number_unsigned()) {
        throw std::runtime_error("not an event with a whole time");
      }
      const uint64_t t = e.at("t").get<uint64_t>();
      if (t < last) {
        throw std::runtime_error("time goes back");
      }
      last = t;
      out += One(e) + "\n";
    } catch (const std::exception& x) {
      out += "bad line " + std::to_string(n) + ": " + x.what() + "\n";
    }
  }
  return out;
}

}  // namespace TestSupport
