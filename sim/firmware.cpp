#include "sim/firmware.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <utility>

#include "sim/scenario.h"

namespace sim {

namespace {

// The transcript: one line for each thing the device saw or did, appended to
// the file as it happens, so that it survives a host that is killed.
class Transcript {
 public:
  explicit Transcript(std::string path) : path_(std::move(path)) {}

  void Line(const std::string& line) const {
    if (path_.empty()) {
      return;
    }
    std::ofstream out(path_, std::ios::app);
    out << line << '\n';
  }

  static std::string Words(const std::string& head, const std::vector<uint32_t>& words) {
    std::ostringstream s;
    s << head;
    for (uint32_t w : words) {
      s << ' ' << w;
    }
    return s.str();
  }

  // How a reply part of `bytes` bytes went out, when not as made.
  static std::string Note(const Delivery& d, size_t bytes) {
    if (d.silent) {
      return " (silent)";
    }
    if (d.stall) {
      return " (stall)";
    }
    std::string note;
    if (d.shortBy > 0 || d.longBy > 0) {
      const size_t sent = bytes > d.shortBy ? bytes - d.shortBy + d.longBy : d.longBy;
      note += " (sent " + std::to_string(sent) + " bytes)";
    }
    if (d.fail) {
      note += " (error " + std::to_string(d.error) + ")";
    }
    if (d.zlp) {
      note += " (zlp)";
    }
    return note;
  }

 private:
  std::string path_;
};

bool Matches(const std::vector<MatchTerm>& pattern, const std::vector<uint32_t>& words) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i].kind == MatchTerm::Rest) {
      return true;
    }
    if (i >= words.size()) {
      return false;
    }
    if (pattern[i].kind == MatchTerm::Exact && pattern[i].word != words[i]) {
      return false;
    }
  }
  return pattern.size() == words.size();
}

int16_t Clamp(double v) {
  const double r = std::round(v);
  return static_cast<int16_t>(r < -32768 ? -32768 : (r > 32767 ? 32767 : r));
}

// `count` values of the generator, from the start of the signal.
std::vector<int16_t> Generate(const DataGenerator& g, size_t count, std::mt19937& rng) {
  std::uniform_int_distribution<int64_t> jitter(-g.noise, g.noise);
  std::vector<int16_t> values(count);
  const double kTwoPi = 6.283185307179586;
  for (size_t k = 0; k < count; ++k) {
    double v = 0;
    switch (g.kind) {
      case DataGenerator::Values:
        v = g.values[k % g.values.size()];
        break;
      case DataGenerator::Constant:
        v = g.constant;
        break;
      case DataGenerator::Ramp: {
        // Wraps as 16-bit arithmetic does.
        const int64_t raw = (g.start + g.step * static_cast<int64_t>(k % 65536)) & 0xFFFF;
        v = static_cast<double>(raw >= 32768 ? raw - 65536 : raw);
        break;
      }
      case DataGenerator::Sine:
        v = g.offset + g.amplitude * std::sin(kTwoPi * static_cast<double>(k) / g.period + g.phase);
        break;
    }
    if (g.noise > 0) {
      v += static_cast<double>(jitter(rng));
    }
    values[k] = Clamp(v);
  }
  return values;
}

// Reads each command block, picks the first rule that matches, queues the
// reply and keeps the transcript.
struct Firmware {
  Firmware(std::vector<ReplyRule> replyRules, const std::string& transcriptPath)
      : rules(std::move(replyRules)), transcript(transcriptPath) {
    for (const ReplyRule& r : rules) {
      noise.emplace_back(r.hasData ? r.data.generator.seed : 0);
    }
  }

  std::vector<ReplyRule> rules;
  Transcript transcript;
  std::vector<std::mt19937> noise;  // one generator per rule, seeded at load
  bool writeFaulted = false;        // the write in progress was faulted by a rule

  const ReplyRule* Find(const std::vector<uint32_t>& words) const {
    for (const ReplyRule& r : rules) {
      if (Matches(r.match, words)) {
        return &r;
      }
    }
    return nullptr;
  }

  // Queues one part of a reply: its bytes as packets, a zero-length packet
  // after them when asked for, or a stall in their place.
  static void Queue(Device& device, std::vector<uint8_t> bytes, const Delivery& d) {
    if (d.silent) {
      device.Silence();
      return;
    }
    if (d.stall) {
      InTransfer t;
      t.stall = true;
      t.delayMs = d.delayMs;
      device.in.push_back(std::move(t));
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
    t.zlp = d.zlp;
    device.in.push_back(std::move(t));
  }

  void SendData(Device& device, const ReplyRule& rule, const std::vector<uint32_t>& words) {
    int64_t blocks = rule.data.blocks;
    if (blocks < 0) {
      const uint32_t b = words.size() >= 4 ? words[3] - words[2] : 0;
      blocks = b <= 256 ? b : 0;
    }
    const size_t count = static_cast<size_t>(blocks) * kBlockBytes / 2;
    std::mt19937& rng = noise[static_cast<size_t>(&rule - rules.data())];
    const Delivery& d = rule.data.delivery;
    // A long transfer goes on with the signal rather than with zeros; values
    // never needed are not made.
    std::vector<uint8_t> bytes =
        ValueBytes(Generate(rule.data.generator, count + (d.longBy + 1) / 2, rng));
    bytes.resize(count * 2 + d.longBy);
    Delivery plain = d;
    plain.longBy = 0;
    Queue(device, std::move(bytes), plain);
    transcript.Line("data " + std::to_string(count * 2) + Transcript::Note(d, count * 2));
  }

  void SendResponse(Device& device, const ReplyRule& rule) {
    const ResponsePart& r = rule.response;
    std::vector<uint32_t> words;
    words.push_back(r.explicitHeader ? r.header : static_cast<uint32_t>(r.body.size() + 1) << 16);
    words.insert(words.end(), r.body.begin(), r.body.end());
    Queue(device, WordBytes(words), r.delivery);
    transcript.Line(Transcript::Words("response", words) +
                    Transcript::Note(r.delivery, words.size() * 4));
  }

  void OnWriteStart(const uint8_t* bytes, size_t length, OutTransfer& how) {
    writeFaulted = false;
    const std::vector<uint32_t> words = BlockWords(bytes, length);
    const ReplyRule* rule = Find(words);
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
    transcript.Line(Transcript::Words("command " + std::to_string(words.size()), words));
    if (w.refuse) {
      how.timing = Timing::Fail;
      how.error = w.error;
      transcript.Line("write refused (error " + std::to_string(w.error) + ")");
    } else if (w.hang) {
      how.timing = Timing::Never;
      transcript.Line("write never taken");
    } else {
      how.takes = w.takes;
      transcript.Line("write took " + std::to_string(w.takes) + " of " + std::to_string(length) +
                      " bytes");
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
    transcript.Line(Transcript::Words("command " + std::to_string(words.size()), words));
    const ReplyRule* rule = Find(words);
    if (rule == nullptr) {
      return;
    }
    if ((rule->hasData || rule->hasResponse) && device.InHalted()) {
      // Nothing can go out until the host resets the pipe: the reply is
      // dropped, not kept to surface after the reset.
      transcript.Line("reply not sent: the IN pipe is halted");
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

void Program(Device& device, std::vector<ReplyRule> rules, const std::string& transcript) {
  auto firmware = std::make_shared<Firmware>(std::move(rules), transcript);
  device.onWriteStart = [firmware](Device&, const uint8_t* bytes, size_t length, OutTransfer& how) {
    firmware->OnWriteStart(bytes, length, how);
  };
  device.onWrite = [firmware](Device& d, const std::vector<uint8_t>& bytes) {
    firmware->OnWrite(d, bytes);
  };
  device.onFile = [firmware](Device&, bool opened) {
    firmware->transcript.Line(opened ? "open" : "close");
  };
}

}  // namespace sim
