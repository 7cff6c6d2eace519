// The transcript of a scenario's device: one line for each thing the device
// saw or did (docs/scenarios.md lists them), appended to a file as it
// happens, so that it survives a host that is killed and a script can read
// it at any moment. Internal to the simulation; sim/scenario.h is the
// interface.
#ifndef NORVANE_SIM_TRANSCRIPT_H
#define NORVANE_SIM_TRANSCRIPT_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace Sim {

// Which file a path named when it was opened (device and inode), so that a
// second path to it is known whatever links or ".." it goes through.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
};

class Transcript {
 public:
  // Opens `path` for appending, creating it, once for the session. Refuses
  // anything but a regular file (a FIFO, a device, a directory, a socket
  // could block the host or swallow the lines), and the file `scenario`
  // names when it is given. Null, with a reason, when refused.
  static std::shared_ptr<Transcript> Open(const std::string& path, const FileId* scenario,
                                          std::string& error) noexcept;

  ~Transcript();
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  // Appends the line. Never blocks and never throws: a line that cannot be
  // written is counted, the first of a spell of failures is said once as a
  // note (sim/notes.h), and the next line that can be written is preceded
  // by "(N lines lost)".
  void Line(std::string_view line) noexcept;
  // A line that could not even be made (memory ran out): part of the gap.
  void Lost() noexcept;

  const std::string& Path() const { return path_; }

 private:
  Transcript(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  // Writes the text and a line break; false if not all of it went out.
  bool Append(std::string_view text) noexcept;
  void Failed(const char* why) noexcept;

  std::string path_;
  int fd_;
  uint64_t lost_ = 0;     // lines not written since the last one that was
  bool failing_ = false;  // the failure of this spell has been said
  bool removed_ = false;  // the file has no name left; said once
  bool broken_ = false;   // a line was cut short: the next text starts afresh
};

}  // namespace Sim

#endif  // NORVANE_SIM_TRANSCRIPT_H
