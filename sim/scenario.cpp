#include "sim/scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace sim {

const char* const kScenarioVariable = "NORVANE_SIM_SCENARIO";

namespace {

using nlohmann::json;

constexpr size_t kBlockBytes = 2048;
constexpr uint64_t kMaxDelayMs = 3600000;  // an hour: anything longer is a typo
constexpr uint64_t kMaxExtraBytes = 1u << 20;
constexpr size_t kMaxBodyWords = 8192;
constexpr uint64_t kMaxDevices = 16;
constexpr uint32_t kGenFailure = 31;  // ERROR_GEN_FAILURE, WinUSB's usual complaint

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

// One element of a match pattern.
struct Term {
  enum Kind { Exact, Any, Rest } kind = Exact;
  uint32_t word = 0;
};

// How one part of a reply (the data block, the response) is sent.
struct Delivery {
  bool silent = false;  // nothing is sent; the read waits until the host gives up
  uint32_t delayMs = 0;
  uint32_t shortBy = 0;  // bytes left off the end
  uint32_t longBy = 0;   // bytes added at the end
  bool fail = false;     // the transfer ends with an error
  uint32_t error = kGenFailure;
};

struct Generator {
  enum Kind { Values, Constant, Ramp, Sine } kind = Constant;
  std::vector<int16_t> values;
  double constant = 0;
  int64_t start = 0;
  int64_t step = 1;
  double amplitude = 0;
  double period = 1;
  double phase = 0;
  double offset = 0;
  int64_t noise = 0;
  uint32_t seed = 0;
};

struct DataPart {
  Generator generator;
  int64_t blocks = -1;  // -1: from command words 3 and 4
  Delivery delivery;
};

struct ResponsePart {
  std::vector<uint32_t> body;
  bool explicitHeader = false;
  uint32_t header = 0;
  Delivery delivery;
};

struct WriteFault {
  bool any = false;
  bool refuse = false;
  uint32_t error = kGenFailure;
  bool hang = false;
  int64_t takes = -1;
  uint32_t delayMs = 0;
};

struct Rule {
  std::vector<Term> match;
  bool hasData = false;
  DataPart data;
  bool hasResponse = false;
  ResponsePart response;
  WriteFault write;
};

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
  return d;
}

std::vector<Term> ParseMatch(const Fields& f) {
  const json& list = ArrayAt(f, "match");
  std::vector<Term> terms;
  for (size_t i = 0; i < list.size(); ++i) {
    const json& v = list[i];
    Term t;
    if (v.is_string() && v.get<std::string>() == "*") {
      t.kind = Term::Any;
    } else if (v.is_string() && v.get<std::string>() == "...") {
      if (i + 1 != list.size()) {
        throw Bad(At(f.Where("match"), i), "\"...\" may only end a pattern");
      }
      t.kind = Term::Rest;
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

Generator ParseGenerator(const Fields& f) {
  Generator g;
  int kinds = 0;
  if (f.Has("values")) {
    ++kinds;
    g.kind = Generator::Values;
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
    g.kind = Generator::Constant;
    g.constant = static_cast<double>(f.Int("constant", -32768, 32767, 0));
  }
  if (f.Has("ramp")) {
    ++kinds;
    g.kind = Generator::Ramp;
    Fields r(f.Get("ramp"), f.Where("ramp"), {"start", "step"});
    g.start = r.Int("start", -32768, 32767, 0);
    g.step = r.Int("step", -32768, 32767, 1);
  }
  if (f.Has("sine")) {
    ++kinds;
    g.kind = Generator::Sine;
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

Rule ParseRule(const json& v, const std::string& where) {
  Fields f(v, where, {"match", "data", "response", "write"});
  if (!f.Has("match")) {
    throw Bad(f.Where("match"), "missing");
  }
  Rule rule;
  rule.match = ParseMatch(f);
  if (f.Has("data")) {
    Fields d(f.Get("data"), f.Where("data"),
             {"values", "constant", "ramp", "sine", "noise", "blocks", "silent", "delay", "short",
              "long", "error"});
    rule.hasData = true;
    rule.data.generator = ParseGenerator(d);
    rule.data.blocks = d.Int("blocks", 0, 256, -1);
    rule.data.delivery = ParseDelivery(d);
  }
  if (f.Has("response")) {
    Fields r(f.Get("response"), f.Where("response"),
             {"body", "header", "silent", "delay", "short", "long", "error"});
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

bool Matches(const std::vector<Term>& pattern, const std::vector<uint32_t>& words) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i].kind == Term::Rest) {
      return true;
    }
    if (i >= words.size()) {
      return false;
    }
    if (pattern[i].kind == Term::Exact && pattern[i].word != words[i]) {
      return false;
    }
  }
  return pattern.size() == words.size();
}

int16_t Clamp(double v) {
  const double r = std::round(v);
  return static_cast<int16_t>(r < -32768 ? -32768 : (r > 32767 ? 32767 : r));
}

// The device's firmware: reads each command block, picks the first rule
// that matches, queues the reply and keeps the transcript.
struct Firmware {
  std::vector<Rule> rules;
  std::string transcript;           // empty: none kept
  std::vector<std::mt19937> noise;  // one generator per rule, seeded at load
  bool writeFaulted = false;        // the write in progress was faulted by a rule

  void Log(const std::string& line) const {
    if (transcript.empty()) {
      return;
    }
    std::ofstream out(transcript, std::ios::app);
    out << line << '\n';
  }

  static std::string WordsText(const std::string& head, const std::vector<uint32_t>& words) {
    std::ostringstream s;
    s << head;
    for (uint32_t w : words) {
      s << ' ' << w;
    }
    return s.str();
  }

  const Rule* Find(const std::vector<uint32_t>& words) const {
    for (const Rule& r : rules) {
      if (Matches(r.match, words)) {
        return &r;
      }
    }
    return nullptr;
  }

  // Queues one part of a reply as one transfer of the device.
  static void Queue(Device& device, std::vector<uint8_t> bytes, const Delivery& d) {
    if (d.silent) {
      device.Silence();
      return;
    }
    if (d.shortBy > 0) {
      bytes.resize(bytes.size() > d.shortBy ? bytes.size() - d.shortBy : 0);
    }
    bytes.resize(bytes.size() + d.longBy, 0);
    InTransfer t;
    t.bytes = std::move(bytes);
    t.timing = d.fail ? Timing::Fail : Timing::Pending;
    t.delayMs = d.delayMs;
    t.error = d.fail ? d.error : 0;
    device.in.push_back(std::move(t));
  }

  static std::string Note(const Delivery& d, size_t bytes) {
    if (d.silent) {
      return " (silent)";
    }
    std::string note;
    if (d.shortBy > 0 || d.longBy > 0) {
      const size_t sent = bytes > d.shortBy ? bytes - d.shortBy + d.longBy : d.longBy;
      note += " (sent " + std::to_string(sent) + " bytes)";
    }
    if (d.fail) {
      note += " (error " + std::to_string(d.error) + ")";
    }
    return note;
  }

  void SendData(Device& device, const Rule& rule, const std::vector<uint32_t>& words) {
    int64_t blocks = rule.data.blocks;
    if (blocks < 0) {
      const uint32_t b = words.size() >= 4 ? words[3] - words[2] : 0;
      blocks = b <= 256 ? b : 0;
    }
    const size_t count = static_cast<size_t>(blocks) * kBlockBytes / 2;
    const Generator& g = rule.data.generator;
    std::mt19937& rng = noise[static_cast<size_t>(&rule - rules.data())];
    std::uniform_int_distribution<int64_t> jitter(-g.noise, g.noise);
    // Long transfers continue the signal; values never needed are not made.
    const size_t made = count + (rule.data.delivery.longBy + 1) / 2;
    std::vector<int16_t> values(made);
    const double kTwoPi = 6.283185307179586;
    for (size_t k = 0; k < made; ++k) {
      double v = 0;
      switch (g.kind) {
        case Generator::Values:
          v = g.values[k % g.values.size()];
          break;
        case Generator::Constant:
          v = g.constant;
          break;
        case Generator::Ramp: {
          // Wraps as 16-bit arithmetic does.
          const int64_t raw = (g.start + g.step * static_cast<int64_t>(k % 65536)) & 0xFFFF;
          v = static_cast<double>(raw >= 32768 ? raw - 65536 : raw);
          break;
        }
        case Generator::Sine:
          v = g.offset +
              g.amplitude * std::sin(kTwoPi * static_cast<double>(k) / g.period + g.phase);
          break;
      }
      if (g.noise > 0) {
        v += static_cast<double>(jitter(rng));
      }
      values[k] = Clamp(v);
    }
    // A long transfer goes on with the signal rather than with zeros.
    std::vector<uint8_t> bytes = ValueBytes(values);
    const Delivery& d = rule.data.delivery;
    bytes.resize(count * 2 + d.longBy);
    Delivery plain = d;
    plain.longBy = 0;
    Queue(device, std::move(bytes), plain);
    Log("data " + std::to_string(count * 2) + Note(d, count * 2));
  }

  void SendResponse(Device& device, const Rule& rule) {
    const ResponsePart& r = rule.response;
    std::vector<uint32_t> words;
    words.push_back(r.explicitHeader ? r.header : static_cast<uint32_t>(r.body.size() + 1) << 16);
    words.insert(words.end(), r.body.begin(), r.body.end());
    Queue(device, WordBytes(words), r.delivery);
    Log(WordsText("response", words) + Note(r.delivery, words.size() * 4));
  }

  void OnWriteStart(const uint8_t* bytes, size_t length, OutTransfer& how) {
    writeFaulted = false;
    const std::vector<uint32_t> words = BlockWords(bytes, length);
    const Rule* rule = Find(words);
    if (rule == nullptr) {
      return;
    }
    const WriteFault& w = rule->write;
    how.delayMs = w.delayMs;
    if (w.delayMs > 0 && how.timing == Timing::AtOnce) {
      how.timing = Timing::Pending;
    }
    if (!w.any) {
      return;
    }
    writeFaulted = true;
    Log(WordsText("command " + std::to_string(words.size()), words));
    if (w.refuse) {
      how.timing = Timing::Fail;
      how.error = w.error;
      Log("write refused (error " + std::to_string(w.error) + ")");
    } else if (w.hang) {
      how.timing = Timing::Never;
      Log("write never taken");
    } else {
      how.takes = w.takes;
      Log("write took " + std::to_string(w.takes) + " of " + std::to_string(length) + " bytes");
    }
  }

  void OnWrite(Device& device, const std::vector<uint8_t>& bytes) {
    if (writeFaulted) {
      // Logged when it started; a block the device refused or took only in
      // part is not acted on.
      writeFaulted = false;
      return;
    }
    const std::vector<uint32_t> words = BlockWords(bytes.data(), bytes.size());
    Log(WordsText("command " + std::to_string(words.size()), words));
    const Rule* rule = Find(words);
    if (rule == nullptr) {
      return;
    }
    if (rule->hasData) {
      SendData(device, *rule, words);
    }
    if (rule->hasResponse) {
      SendResponse(device, *rule);
    }
  }
};

void Program(Device& device, std::vector<Rule> rules, const std::string& transcript) {
  auto firmware = std::make_shared<Firmware>();
  firmware->transcript = transcript;
  for (const Rule& r : rules) {
    firmware->noise.emplace_back(r.hasData ? r.data.generator.seed : 0);
  }
  firmware->rules = std::move(rules);
  device.onWriteStart = [firmware](Device&, const uint8_t* bytes, size_t length, OutTransfer& how) {
    firmware->OnWriteStart(bytes, length, how);
  };
  device.onWrite = [firmware](Device& d, const std::vector<uint8_t>& bytes) {
    firmware->OnWrite(d, bytes);
  };
  device.onFile = [firmware](Device&, bool opened) { firmware->Log(opened ? "open" : "close"); };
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

void ParseDevice(const json& v, const std::string& where, const std::string& transcript,
                 std::vector<Device>& out) {
  Fields f(v, where,
           {"count", "present", "path", "speed", "pipes", "refuseOpen", "openError", "replies"});
  const int64_t count = f.Int("count", 0, static_cast<int64_t>(kMaxDevices), 1);
  std::vector<Rule> rules;
  if (f.Has("replies")) {
    const json& list = ArrayAt(f, "replies");
    for (size_t i = 0; i < list.size(); ++i) {
      rules.push_back(ParseRule(list[i], At(f.Where("replies"), i)));
    }
  }
  const bool present = f.Bool("present", true);
  const std::string path = f.Text("path", "");
  if (f.Has("path") && (path.empty() || path.size() > 4096 || path.find('\0') != path.npos)) {
    throw Bad(f.Where("path"), "expected 1 to 4096 characters");
  }
  const auto speed = static_cast<uint8_t>(f.Int("speed", 0, 255, 3));
  const std::vector<Pipe> pipes = f.Has("pipes") ? ParsePipes(f) : NorvaneDevice().pipes;
  const bool refuse = f.Bool("refuseOpen", false) || f.Has("openError");
  const auto openError = static_cast<uint32_t>(f.Int("openError", 1, 0xFFFFFFFFll, 5));
  for (int64_t i = 0; i < count; ++i) {
    const size_t n = out.size();
    Device d = NorvaneDevice("\\\\?\\usb#vid_0000&pid_0000#sim" + std::to_string(n) +
                             "#{e63702f7-adb0-4991-a6e3-a1ac0d274644}");
    if (!path.empty()) {
      d.path = count > 1 ? path + "#" + std::to_string(i) : path;
    }
    d.present = present;
    d.speed = speed;
    d.pipes = pipes;
    d.refuseOpen = refuse;
    d.refuseError = openError;
    // The transcript is what a scenario keeps of the writes.
    d.keepWritten = false;
    // Only the first device carries the transcript, so that copies do not
    // interleave in one file.
    Program(d, rules, n == 0 ? transcript : std::string());
    out.push_back(std::move(d));
  }
  if (out.size() > kMaxDevices) {
    throw Bad(where, "at most " + std::to_string(kMaxDevices) + " devices in all");
  }
}

Scenario Parse(const json& root, const std::string& baseDir) {
  Fields f(root, "", {"devices", "device", "realTime", "transcript"});
  if (f.Has("devices") == f.Has("device")) {
    throw Bad("scenario", "give either \"device\" (one) or \"devices\" (a list)");
  }
  Scenario s;
  s.realTime = f.Bool("realTime", true);
  std::string transcript = f.Text("transcript", "");
  if (f.Has("transcript") && transcript.empty()) {
    throw Bad(f.Where("transcript"), "expected a file name");
  }
  if (!transcript.empty() && transcript[0] != '/' && !baseDir.empty()) {
    transcript = baseDir + "/" + transcript;
  }
  s.transcript = transcript;
  if (f.Has("device")) {
    ParseDevice(f.Get("device"), "device", transcript, s.devices);
  } else {
    const json& list = ArrayAt(f, "devices");
    for (size_t i = 0; i < list.size(); ++i) {
      ParseDevice(list[i], At("devices", i), transcript, s.devices);
    }
  }
  return s;
}

// One line, whatever the parser said.
std::string OneLine(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r' || c == '\t') {
      c = ' ';
    }
  }
  return s;
}

}  // namespace

std::vector<uint32_t> BlockWords(const uint8_t* bytes, size_t length) {
  std::vector<uint32_t> words;
  if (bytes == nullptr || length < 2) {
    return words;
  }
  const size_t announced = static_cast<size_t>(bytes[0] | (bytes[1] << 8)) / 4;
  const size_t count = std::min(announced, (length - 2) / 4);
  for (size_t j = 0; j < count; ++j) {
    const uint8_t* w = bytes + 2 + 4 * j;
    words.push_back(static_cast<uint32_t>(w[0]) | static_cast<uint32_t>(w[1]) << 8 |
                    static_cast<uint32_t>(w[2]) << 16 | static_cast<uint32_t>(w[3]) << 24);
  }
  return words;
}

bool ParseScenario(const std::string& text, const std::string& baseDir, Scenario& out,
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
