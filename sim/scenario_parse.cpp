// Scenario text to its description: every field checked against its type
// and range, unknown fields refused, the first fault named by its JSON path.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/scenario_description.h"

namespace sim {

namespace {

using nlohmann::json;

constexpr uint64_t kMaxDelayMs = 3600000;  // an hour: anything longer is a typo
constexpr uint64_t kMaxExtraBytes = 1u << 20;
constexpr size_t kMaxBodyWords = 8192;
constexpr uint64_t kMaxDevices = 16;

// A scenario that breaks a rule; `where` says which field, as a JSON path.
struct Bad : std::runtime_error {
  Bad(const std::string& where, const std::string& what)
      : std::runtime_error(where + ": " + what) {}
};

std::string Join(const std::string& where, const std::string& key) {
  return where.empty() ? key : where + "." + key;
}
std::string At(const std::string& where, size_t i) {
  return where + "[" + std::to_string(i) + "]";
}

// Fields of an object: refuses unknown keys, so a misspelt one is not
// silently ignored.
class Fields {
 public:
  Fields(const json& value, std::string where, std::vector<std::string> known)
      : value_(value), where_(std::move(where)) {
    if (!value_.is_object()) {
      throw Bad(where_.empty() ? "scenario" : where_, "expected an object");
    }
    for (auto it = value_.begin(); it != value_.end(); ++it) {
      bool ok = false;
      for (const std::string& k : known) {
        ok = ok || k == it.key();
      }
      if (!ok) {
        throw Bad(Join(where_, it.key()), "unknown field");
      }
    }
  }

  bool Has(const std::string& key) const { return value_.contains(key); }
  const json& Get(const std::string& key) const { return value_.at(key); }
  std::string Where(const std::string& key) const { return Join(where_, key); }

  bool Bool(const std::string& key, bool fallback) const {
    if (!Has(key)) {
      return fallback;
    }
    if (!Get(key).is_boolean()) {
      throw Bad(Where(key), "expected true or false");
    }
    return Get(key).get<bool>();
  }

  int64_t Int(const std::string& key, int64_t low, int64_t high, int64_t fallback) const {
    return Has(key) ? Integer(Get(key), Where(key), low, high) : fallback;
  }

  double Number(const std::string& key, double fallback) const {
    if (!Has(key)) {
      return fallback;
    }
    const json& v = Get(key);
    if (!v.is_number() || !std::isfinite(v.get<double>())) {
      throw Bad(Where(key), "expected a finite number");
    }
    return v.get<double>();
  }

  std::string Text(const std::string& key, const std::string& fallback) const {
    if (!Has(key)) {
      return fallback;
    }
    if (!Get(key).is_string()) {
      throw Bad(Where(key), "expected a string");
    }
    return Get(key).get<std::string>();
  }

  // An integer in [low, high]; a word may also be written as "0x..." text.
  static int64_t Integer(const json& v, const std::string& where, int64_t low, int64_t high) {
    int64_t n = 0;
    if (v.is_number_unsigned()) {
      const uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(high)) {
        throw Bad(where, "out of range " + Range(low, high));
      }
      n = static_cast<int64_t>(u);
    } else if (v.is_number_integer()) {
      n = v.get<int64_t>();
    } else if (v.is_string() && v.get<std::string>().rfind("0x", 0) == 0 &&
               v.get<std::string>().size() > 2 && v.get<std::string>().size() <= 18) {
      const std::string s = v.get<std::string>();
      char* end = nullptr;
      const unsigned long long u = std::strtoull(s.c_str() + 2, &end, 16);
      if (end == nullptr || *end != '\0' || u > static_cast<uint64_t>(high)) {
        throw Bad(where, "out of range " + Range(low, high));
      }
      n = static_cast<int64_t>(u);
    } else {
      throw Bad(where, "expected an integer " + Range(low, high));
    }
    if (n < low || n > high) {
      throw Bad(where, "out of range " + Range(low, high));
    }
    return n;
  }

 private:
  static std::string Range(int64_t low, int64_t high) {
    return "(" + std::to_string(low) + " to " + std::to_string(high) + ")";
  }

  const json& value_;
  std::string where_;
};

uint32_t Word(const json& v, const std::string& where) {
  return static_cast<uint32_t>(Fields::Integer(v, where, 0, 0xFFFFFFFFll));
}

const json& ArrayAt(const Fields& f, const std::string& key) {
  const json& v = f.Get(key);
  if (!v.is_array()) {
    throw Bad(f.Where(key), "expected an array");
  }
  return v;
}

Delivery ParseDelivery(const Fields& f) {
  Delivery d;
  d.silent = f.Bool("silent", false);
  d.delayMs = static_cast<uint32_t>(f.Int("delay", 0, kMaxDelayMs, 0));
  d.shortBy = static_cast<uint32_t>(f.Int("short", 0, kMaxExtraBytes, 0));
  d.longBy = static_cast<uint32_t>(f.Int("long", 0, kMaxExtraBytes, 0));
  if (f.Has("error")) {
    d.fail = true;
    d.error = static_cast<uint32_t>(f.Int("error", 1, 0xFFFFFFFFll, kGenFailure));
  }
  if (d.shortBy > 0 && d.longBy > 0) {
    throw Bad(f.Where("short"), "short and long exclude each other");
  }
  d.zlp = f.Bool("zlp", false);
  d.stall = f.Bool("stall", false);
  if (d.stall && (d.silent || d.fail || d.zlp)) {
    throw Bad(f.Where("stall"), "a stall sends nothing: no silent, error or zlp with it");
  }
  if (d.zlp && (d.silent || d.fail)) {
    throw Bad(f.Where("zlp"), "a silent or failing part sends no zero-length packet");
  }
  return d;
}

std::vector<MatchTerm> ParseMatch(const Fields& f) {
  const json& list = ArrayAt(f, "match");
  std::vector<MatchTerm> terms;
  for (size_t i = 0; i < list.size(); ++i) {
    const json& v = list[i];
    MatchTerm t;
    if (v.is_string() && v.get<std::string>() == "*") {
      t.kind = MatchTerm::Any;
    } else if (v.is_string() && v.get<std::string>() == "...") {
      if (i + 1 != list.size()) {
        throw Bad(At(f.Where("match"), i), "\"...\" may only end a pattern");
      }
      t.kind = MatchTerm::Rest;
    } else {
      t.word = Word(v, At(f.Where("match"), i));
    }
    terms.push_back(t);
  }
  if (terms.size() > 511 + 1) {
    throw Bad(f.Where("match"), "a command block holds at most 511 words");
  }
  return terms;
}

DataGenerator ParseGenerator(const Fields& f) {
  DataGenerator g;
  int kinds = 0;
  if (f.Has("values")) {
    ++kinds;
    g.kind = DataGenerator::Values;
    const json& list = ArrayAt(f, "values");
    if (list.empty()) {
      throw Bad(f.Where("values"), "expected at least one value");
    }
    for (size_t i = 0; i < list.size(); ++i) {
      g.values.push_back(
          static_cast<int16_t>(Fields::Integer(list[i], At(f.Where("values"), i), -32768, 32767)));
    }
  }
  if (f.Has("constant")) {
    ++kinds;
    g.kind = DataGenerator::Constant;
    g.constant = static_cast<double>(f.Int("constant", -32768, 32767, 0));
  }
  if (f.Has("ramp")) {
    ++kinds;
    g.kind = DataGenerator::Ramp;
    Fields r(f.Get("ramp"), f.Where("ramp"), {"start", "step"});
    g.start = r.Int("start", -32768, 32767, 0);
    g.step = r.Int("step", -32768, 32767, 1);
  }
  if (f.Has("sine")) {
    ++kinds;
    g.kind = DataGenerator::Sine;
    Fields s(f.Get("sine"), f.Where("sine"), {"amplitude", "period", "phase", "offset"});
    g.amplitude = s.Number("amplitude", 1000);
    g.period = s.Number("period", 1024);
    g.phase = s.Number("phase", 0);
    g.offset = s.Number("offset", 0);
    if (std::fabs(g.amplitude) > 65535 || std::fabs(g.offset) > 65535) {
      throw Bad(s.Where("amplitude"), "amplitude and offset must lie within -65535 to 65535");
    }
    if (!(g.period > 0)) {
      throw Bad(s.Where("period"), "expected a period above 0 (in values)");
    }
  }
  if (kinds != 1) {
    throw Bad(f.Where("values"), "give exactly one of values, constant, ramp, sine");
  }
  if (f.Has("noise")) {
    Fields n(f.Get("noise"), f.Where("noise"), {"amplitude", "seed"});
    g.noise = n.Int("amplitude", 0, 65535, 0);
    g.seed = static_cast<uint32_t>(n.Int("seed", 0, 0xFFFFFFFFll, 1));
  }
  return g;
}

ReplyRule ParseRule(const json& v, const std::string& where) {
  Fields f(v, where, {"match", "data", "response", "write"});
  if (!f.Has("match")) {
    throw Bad(f.Where("match"), "missing");
  }
  ReplyRule rule;
  rule.match = ParseMatch(f);
  if (f.Has("data")) {
    Fields d(f.Get("data"), f.Where("data"),
             {"values", "constant", "ramp", "sine", "noise", "blocks", "silent", "delay", "short",
              "long", "error", "zlp", "stall"});
    rule.hasData = true;
    rule.data.generator = ParseGenerator(d);
    rule.data.blocks = d.Int("blocks", 0, 256, -1);
    rule.data.delivery = ParseDelivery(d);
  }
  if (f.Has("response")) {
    Fields r(f.Get("response"), f.Where("response"),
             {"body", "header", "silent", "delay", "short", "long", "error", "zlp", "stall"});
    rule.hasResponse = true;
    if (r.Has("body")) {
      const json& body = ArrayAt(r, "body");
      if (body.size() > kMaxBodyWords) {
        throw Bad(r.Where("body"), "at most " + std::to_string(kMaxBodyWords) + " words");
      }
      for (size_t i = 0; i < body.size(); ++i) {
        rule.response.body.push_back(Word(body[i], At(r.Where("body"), i)));
      }
    }
    if (r.Has("header")) {
      rule.response.explicitHeader = true;
      rule.response.header = Word(r.Get("header"), r.Where("header"));
    }
    rule.response.delivery = ParseDelivery(r);
  }
  if (f.Has("write")) {
    Fields w(f.Get("write"), f.Where("write"), {"refuse", "error", "hang", "takes", "delay"});
    WriteFault& fault = rule.write;
    fault.refuse = w.Bool("refuse", false) || w.Has("error");
    fault.error = static_cast<uint32_t>(w.Int("error", 1, 0xFFFFFFFFll, kGenFailure));
    fault.hang = w.Bool("hang", false);
    fault.takes = w.Int("takes", 0, static_cast<int64_t>(kBlockBytes), -1);
    fault.delayMs = static_cast<uint32_t>(w.Int("delay", 0, kMaxDelayMs, 0));
    fault.any = fault.refuse || fault.hang || fault.takes >= 0;
  }
  return rule;
}

std::vector<Pipe> ParsePipes(const Fields& f) {
  const json& list = ArrayAt(f, "pipes");
  std::vector<Pipe> pipes;
  for (size_t i = 0; i < list.size(); ++i) {
    Fields p(list[i], At(f.Where("pipes"), i), {"type", "id", "maxPacketSize"});
    const std::string type = p.Text("type", "bulk");
    Pipe pipe{PipeType::Bulk, 0};
    if (type == "bulk") {
      pipe.type = PipeType::Bulk;
    } else if (type == "interrupt") {
      pipe.type = PipeType::Interrupt;
    } else if (type == "control") {
      pipe.type = PipeType::Control;
    } else if (type == "isochronous") {
      pipe.type = PipeType::Isochronous;
    } else {
      throw Bad(p.Where("type"), "expected bulk, interrupt, control or isochronous");
    }
    if (!p.Has("id")) {
      throw Bad(p.Where("id"), "missing");
    }
    pipe.id = static_cast<uint8_t>(p.Int("id", 0, 255, 0));
    pipe.maxPacketSize = static_cast<uint16_t>(p.Int("maxPacketSize", 0, 65535, 512));
    pipes.push_back(pipe);
  }
  if (pipes.size() > 255) {
    throw Bad(f.Where("pipes"), "at most 255 pipes");
  }
  return pipes;
}

// One entry of "devices"; `total` counts the devices of the entries before
// it, and this one's are added.
DeviceDescription ParseDevice(const json& v, const std::string& where, uint64_t& total) {
  Fields f(v, where,
           {"count", "present", "path", "speed", "pipes", "refuseOpen", "openError", "replies"});
  DeviceDescription d;
  d.count = f.Int("count", 0, static_cast<int64_t>(kMaxDevices), 1);
  if (f.Has("replies")) {
    const json& list = ArrayAt(f, "replies");
    for (size_t i = 0; i < list.size(); ++i) {
      d.replies.push_back(ParseRule(list[i], At(f.Where("replies"), i)));
    }
  }
  d.present = f.Bool("present", true);
  d.path = f.Text("path", "");
  if (f.Has("path") &&
      (d.path.empty() || d.path.size() > 4096 || d.path.find('\0') != d.path.npos)) {
    throw Bad(f.Where("path"), "expected 1 to 4096 characters");
  }
  d.speed = static_cast<uint8_t>(f.Int("speed", 0, 255, 3));
  d.pipes = f.Has("pipes") ? ParsePipes(f) : NorvaneDevice().pipes;
  d.refuseOpen = f.Bool("refuseOpen", false) || f.Has("openError");
  d.openError = static_cast<uint32_t>(f.Int("openError", 1, 0xFFFFFFFFll, 5));
  total += static_cast<uint64_t>(d.count);
  if (total > kMaxDevices) {
    throw Bad(where, "at most " + std::to_string(kMaxDevices) + " devices in all");
  }
  return d;
}

ScenarioDescription Parse(const json& root, const std::string& baseDir) {
  Fields f(root, "", {"devices", "device", "realTime", "transcript"});
  if (f.Has("devices") == f.Has("device")) {
    throw Bad("scenario", "give either \"device\" (one) or \"devices\" (a list)");
  }
  ScenarioDescription s;
  s.realTime = f.Bool("realTime", true);
  std::string transcript = f.Text("transcript", "");
  if (f.Has("transcript") && transcript.empty()) {
    throw Bad(f.Where("transcript"), "expected a file name");
  }
  if (!transcript.empty() && transcript[0] != '/' && !baseDir.empty()) {
    transcript = baseDir + "/" + transcript;
  }
  s.transcript = transcript;
  uint64_t total = 0;
  if (f.Has("device")) {
    s.devices.push_back(ParseDevice(f.Get("device"), "device", total));
  } else {
    const json& list = ArrayAt(f, "devices");
    for (size_t i = 0; i < list.size(); ++i) {
      s.devices.push_back(ParseDevice(list[i], At("devices", i), total));
    }
  }
  return s;
}

}  // namespace

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') {
      c = ' ';
    }
  }
  return text;
}

bool ParseDescription(const std::string& text, const std::string& baseDir, ScenarioDescription& out,
                      std::string& error) {
  try {
    const json root = json::parse(text);
    out = Parse(root, baseDir);
    return true;
  } catch (const json::parse_error& e) {
    error = OneLine(std::string("not valid JSON: ") + e.what());
  } catch (const std::exception& e) {
    error = OneLine(e.what());
  }
  return false;
}

}  // namespace sim
