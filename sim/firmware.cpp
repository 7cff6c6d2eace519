#include "sim/firmware.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "record/event_names.h"
#include "record/messages.h"
#include "sim/noise.h"
#include "sim/replayer.h"
#include "sim/rule_book.h"
#include "sim/scenario.h"
#include "sim/signal.h"
#include "wire/wire.h"

namespace Sim {

namespace {

namespace Kind = Record::Kind;
namespace Outcome = Record::Outcome;

// The fields of a reply part as queued: its bytes (none when it sends
// nothing), and how it goes out when not as made.
void AddPart(Record::Event& event, const InTransfer& part, const Delivery& d) {
  if (d.silent) {
    event.Outcome(Outcome::kSilent);
    return;
  }
  if (d.stall) {
    event.Outcome(Outcome::kStall);
    return;
  }
  event.Bytes(part.bytes.data(), part.bytes.size());
  if (d.fail) {
    event.Outcome(Outcome::kError).Number("error", d.error);
  }
  if (d.zlp) {
    event.Flag("zlp");
  }
}

// One part of a reply as the device sends it: its bytes as packets, a
// zero-length packet after them when asked for, or a stall in their place.
InTransfer Part(PartBytes bytes, const Delivery& d) {
  InTransfer t;
  if (d.silent) {
    t.timing = Timing::Never;
    return t;
  }
  if (d.stall) {
    t.stall = true;
    t.delayMs = d.delayMs;
    return t;
  }
  if (d.shortBy > 0) {
    bytes.KeepFront(bytes.size() > d.shortBy ? bytes.size() - d.shortBy : 0);
  }
  if (d.longBy > 0) {
    std::vector<uint8_t> longer = bytes;
    longer.resize(longer.size() + d.longBy, 0);
    bytes = std::move(longer);
  }
  t.bytes = std::move(bytes);
  t.timing = d.fail ? Timing::Fail : Timing::Pending;
  t.delayMs = d.delayMs;
  t.error = d.fail ? d.error : 0;
  t.zlp = d.zlp;
  return t;
}

}  // namespace

class UnmatchedNotes {
 public:
  // Reports, once for each first word (the empty block counting as its
  // own), that no rule matches the block. Bounded: past kMostCodes codes nothing
  // more is said, so that a script of ever new codes cannot grow it.
  void Report(const std::vector<uint32_t>& words) noexcept {
    try {
      const uint64_t code = words.empty() ? uint64_t{1} << 32 : words[0];
      const auto at = std::lower_bound(said_.begin(), said_.end(), code);
      if ((at != said_.end() && *at == code) || said_.size() >= kMostCodes) {
        return;
      }
      // The words as the transcript gives them, without their count.
      const size_t shown = std::min(words.size(), kShownWords);
      std::string line = words.empty() ? "NorvaneUsb simulation: no reply rule matches the empty "
                                         "command block"
                                       : "NorvaneUsb simulation: no reply rule matches command";
      for (size_t i = 0; i < shown; ++i) {
        line += " " + std::to_string(words[i]);
      }
      line += words.size() > shown ? " ...; " : "; ";
      line += "the device takes it and does not answer";
      said_.insert(at, code);
      Record::AddMessage(std::move(line));
    } catch (const std::exception&) {
      // Out of memory: the note is not said, the command goes on.
    }
  }

 private:
  static constexpr size_t kMostCodes = 1024;
  static constexpr size_t kShownWords = 16;
  std::vector<uint64_t> said_;  // the codes said, in order
};

std::shared_ptr<UnmatchedNotes> MakeUnmatchedNotes() {
  return std::make_shared<UnmatchedNotes>();
}

namespace {

// One device's firmware: its rules (shared with its copies) or the
// recording it replays, its transcript and the write in progress.
class Firmware {
 public:
  Firmware(std::shared_ptr<RuleBook> rules, std::shared_ptr<Record::Transcript> transcript,
           std::shared_ptr<UnmatchedNotes> unmatched,
           std::shared_ptr<const Record::Recording> replay, int64_t device)
      : device_(device < 0 ? "" : ",\"device\":" + std::to_string(device)),
        rules_(std::move(rules)),
        transcript_(std::move(transcript)),
        unmatched_(std::move(unmatched)),
        replayer_(replay ? std::optional<Replayer>(std::in_place, std::move(replay))
                         : std::nullopt),
        matches_(rules_->Counters(), 0) {}

  void OnWriteStart(const uint8_t* bytes, size_t length, OutTransfer& how) noexcept {
    writeFaulted_ = false;
    if (replayer_) {
      // A recording holds no write faults to give: every block is taken.
      return;
    }
    const WriteFault* fault = nullptr;
    const ReplyRule* counted = nullptr;
    std::vector<Record::Event> events;
    try {
      const std::vector<uint32_t> words = Wire::CommandWords(bytes, length);
      const ReplyRule* rule = rules_->Find(words);
      if (rule == nullptr) {
        return;
      }
      counted = rule;
      fault = &rule->AnswerTo(Matched(*rule)).write;
      if (fault->any && transcript_) {
        events.emplace_back(Kind::kCommand);
        events.back().Words(words);
        events.emplace_back(Kind::kWrite);
        Record::Event& outcome = events.back();
        if (fault->refuse) {
          outcome.Outcome(Outcome::kRefused).Number("error", fault->error);
        } else if (fault->hang) {
          outcome.Outcome(Outcome::kNeverTaken);
        } else {
          outcome.Outcome(Outcome::kTakenInPart)
              .Number("took", static_cast<uint64_t>(fault->takes))
              .Number("offered", length);
        }
      }
    } catch (const std::exception&) {
      // Out of memory: the device cannot read the block, and fails the
      // write as a device does (never a success it would not give).
      OutOfMemory(0);
      writeFaulted_ = true;
      how.timing = Timing::Fail;
      how.error = kGenFailure;
      return;
    }
    // Changed only once nothing more can fail, so that the transcript says
    // what the device did.
    how.delayMs = fault->delayMs;
    if (fault->delayMs > 0 && how.timing == Timing::AtOnce) {
      how.timing = Timing::Pending;
    }
    if (!fault->any) {
      return;
    }
    // A faulted write is a match too; the block is not acted on, so it is
    // counted here.
    Count(*counted);
    writeFaulted_ = true;
    if (fault->refuse) {
      how.timing = Timing::Fail;
      how.error = fault->error;
    } else if (fault->hang) {
      how.timing = Timing::Never;
    } else {
      how.takes = fault->takes;
    }
    Log(events);
  }

  void OnWrite(Device& device, const std::vector<uint8_t>& bytes) noexcept {
    if (writeFaulted_) {
      // Logged when it started; a block the device refused or took only in
      // part is not acted on.
      writeFaulted_ = false;
      return;
    }
    const bool unplugs = device.TookBlock();
    std::vector<Record::Event> events;
    try {
      const std::vector<uint32_t> words = Wire::CommandWords(bytes.data(), bytes.size());
      // No transcript text is made when no transcript is kept.
      if (transcript_) {
        events.emplace_back(Kind::kCommand);
        events.back().Words(words);
      }
      if (replayer_) {
        Replay(device, words, events);
      } else if (const ReplyRule* rule = rules_->Find(words)) {
        const uint64_t n = Matched(*rule);
        Count(*rule);
        const Answer& answer = rule->AnswerTo(n);
        if ((answer.data || answer.response) && device.InHalted()) {
          Dropped(events);
        } else {
          Reply(device, answer, n, words, events);
        }
      } else {
        Unmatched(words, events);
      }
    } catch (const std::exception&) {
      // Out of memory: the device says nothing; the lines not made are a
      // gap in the transcript.
      OutOfMemory(events.empty() ? 1 : 0);
    }
    Log(events);
    if (unplugs) {
      QueueUnplug(device);
    }
  }

  void OnFile(bool opened) noexcept {
    if (transcript_) {
      WriteKind(opened ? Kind::kOpen : Kind::kClose);
    }
  }

  void OnPlug(bool present) noexcept {
    if (transcript_) {
      WriteKind(present ? Kind::kReplug : Kind::kUnplug);
    }
  }

 private:
  // Each event, with the device it is of when the scenario has several.
  void Log(const std::vector<Record::Event>& events) noexcept {
    for (const Record::Event& event : events) {
      transcript_->Write(event, device_);
    }
  }

  void WriteKind(std::string_view kind) noexcept { transcript_->WriteKind(kind, device_); }

  // The device's place in the scenario's list as its transcript's events
  // give it (",\"device\":N"), made once; "" when it is the only one.
  std::string device_;

  // Nothing can go out until the host resets the pipe: the reply is
  // dropped, not kept to surface after the reset.
  void Dropped(std::vector<Record::Event>& events) {
    if (transcript_) {
      events.emplace_back(Kind::kDropped);
    }
  }

  // The unplug comes once the reply queued so far has gone out: a mark
  // behind it in the queue. Without memory for the mark, it waits for the
  // next block the device takes.
  static void QueueUnplug(Device& device) noexcept {
    try {
      InTransfer mark;
      mark.unplug = true;
      device.in.push_back(std::move(mark));
      device.unplugQueued = true;
    } catch (const std::exception&) {
    }
  }

  // How many times the rule matched before (0 for a rule that needs no
  // count).
  uint64_t Matched(const ReplyRule& rule) const {
    const uint32_t slot = rules_->CounterOf(rule);
    return slot == RuleBook::kUncounted ? 0 : matches_[slot];
  }
  // Counts one more match of the rule.
  void Count(const ReplyRule& rule) noexcept {
    const uint32_t slot = rules_->CounterOf(rule);
    if (slot != RuleBook::kUncounted) {
      ++matches_[slot];
    }
  }

  // A block no rule matches: taken, not answered, and said.
  void Unmatched(const std::vector<uint32_t>& words, std::vector<Record::Event>& events) {
    if (transcript_) {
      events.emplace_back(Kind::kUnmatched);
    }
    if (unmatched_) {
      unmatched_->Report(words);
    }
  }

  void OutOfMemory(size_t lostLines) noexcept {
    for (size_t i = 0; transcript_ && i < lostLines; ++i) {
      transcript_->Lost();
    }
    if (!saidOutOfMemory_) {
      saidOutOfMemory_ = true;
      try {
        Record::AddMessage(
            "NorvaneUsb simulation: out of memory; the device did not answer a command block");
      } catch (const std::exception&) {
      }
    }
  }

  // The next exchange of the recording, when the block is the one recorded:
  // its parts are queued as they were sent.
  void Replay(Device& device, const std::vector<uint32_t>& words,
              std::vector<Record::Event>& events) {
    std::vector<InTransfer> parts;
    if (replayer_->Answer(words, device.InHalted(), transcript_ != nullptr, events, parts)) {
      Queue(device, parts);
    }
  }

  // Queues the parts whole, or none of them when memory runs out.
  static void Queue(Device& device, std::vector<InTransfer>& parts) {
    const size_t before = device.in.size();
    try {
      for (InTransfer& part : parts) {
        device.in.push_back(std::move(part));
      }
    } catch (const std::exception&) {
      while (device.in.size() > before) {
        device.in.pop_back();
      }
      throw;
    }
  }

  // Makes the reply's parts, then queues them: a reply goes out whole or,
  // when memory runs out, not at all. Its events join `events`.
  void Reply(Device& device, const Answer& answer, uint64_t n, const std::vector<uint32_t>& words,
             std::vector<Record::Event>& events) {
    std::vector<InTransfer> parts;
    // The noise goes on only with a reply that goes out, so that one lost
    // for want of memory leaves the next as it would have been.
    NoiseSource* noise = rules_->NoiseOf(answer);
    NoiseSource advanced = noise != nullptr ? *noise : NoiseSource(0);
    if (answer.data) {
      const DataPart& data = *answer.data;
      int64_t blocks = data.blocks;
      if (blocks < 0) {
        const uint32_t b = words.size() >= 4 ? words[3] - words[2] : 0;
        blocks = b <= static_cast<uint32_t>(Wire::kMaxDataBlocks) ? b : 0;
      }
      const size_t count = static_cast<size_t>(blocks) * kBlockBytes / 2;
      const Delivery& d = data.delivery;
      // A long transfer goes on with the signal rather than with zeros;
      // values never needed are not made.
      const size_t values = count + (d.longBy + 1) / 2;
      const size_t length = count * 2 + d.longBy;
      PartBytes bytes;
      if (noise != nullptr) {
        std::vector<uint8_t> noisy = Noisy(data, values, advanced);
        noisy.resize(length);
        bytes = std::move(noisy);
      } else {
        // The front of the prepared signal, shared rather than copied.
        bytes = PartBytes(Signal(data, values), 0, length);
      }
      Delivery plain = d;
      plain.longBy = 0;
      parts.push_back(Part(std::move(bytes), plain));
      if (transcript_) {
        events.emplace_back(Kind::kData);
        events.back().Number("length", count * 2);
        AddPart(events.back(), parts.back(), d);
      }
    }
    if (answer.response) {
      const ResponsePart& r = *answer.response;
      std::vector<uint32_t> response;
      response.reserve(r.body.size() + 1);
      response.push_back(r.explicitHeader ? r.header
                                          : static_cast<uint32_t>(r.body.size() + 1) << 16);
      response.insert(response.end(), r.body.begin(), r.body.end());
      // Computed words, made for this match (modulo 2^32, as the device's
      // own 32-bit arithmetic).
      for (const ComputedWord& c : r.computed) {
        response[1 + c.at] = c.kind == ComputedWord::Counter
                                 ? c.start + c.step * static_cast<uint32_t>(n)
                                 : (c.word <= words.size() ? words[c.word - 1u] : 0);
      }
      parts.push_back(Part(PartBytes(WordBytes(response)), r.delivery));
      if (transcript_) {
        events.emplace_back(Kind::kResponse);
        events.back().Words(response);
        AddPart(events.back(), parts.back(), r.delivery);
      }
    }
    Queue(device, parts);
    if (noise != nullptr) {
      *noise = advanced;
    }
  }

  std::shared_ptr<RuleBook> rules_;
  std::shared_ptr<Record::Transcript> transcript_;
  std::shared_ptr<UnmatchedNotes> unmatched_;  // null: unmatched blocks are not said
  std::optional<Replayer> replayer_;           // none: the device answers by its rules
  std::vector<uint64_t> matches_;              // the counted rules' matches, on this device
  bool writeFaulted_ = false;                  // the write in progress was faulted by a rule
  bool saidOutOfMemory_ = false;
};

}  // namespace

void Program(Device& device, std::shared_ptr<RuleBook> rules,
             std::shared_ptr<Record::Transcript> transcript,
             std::shared_ptr<UnmatchedNotes> unmatched,
             std::shared_ptr<const Record::Recording> replay, int64_t index) {
  auto firmware = std::make_shared<Firmware>(std::move(rules), std::move(transcript),
                                             std::move(unmatched), std::move(replay), index);
  device.onWriteStart = [firmware](Device&, const uint8_t* bytes, size_t length, OutTransfer& how) {
    firmware->OnWriteStart(bytes, length, how);
  };
  device.onWrite = [firmware](Device& d, const std::vector<uint8_t>& bytes) {
    firmware->OnWrite(d, bytes);
  };
  device.onFile = [firmware](Device&, bool opened) { firmware->OnFile(opened); };
  device.onPlug = [firmware](Device&, bool present) { firmware->OnPlug(present); };
}

}  // namespace Sim
