#include "sim/transcript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "sim/notes.h"

namespace Sim {

namespace {

std::string NotRegular(const std::string& path, mode_t mode) {
  const char* kind = S_ISFIFO(mode)                   ? "a FIFO, "
                     : S_ISDIR(mode)                  ? "a directory, "
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device, "
                     : S_ISSOCK(mode)                 ? "a socket, "
                                                      : "";
  return path + " is " + kind + "not a regular file";
}

}  // namespace

std::shared_ptr<Transcript> Transcript::Open(const std::string& path, const FileId* scenario,
                                             std::string& error) noexcept {
  try {
    // Looked at before it is opened, so that a FIFO without a reader or a
    // device is never opened at all; looked at again once opened, in case
    // the path was changed in between.
    struct stat st = {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      error = NotRegular(path, st.st_mode);
      return nullptr;
    }
    // Everything that may fail for want of memory comes before the open,
    // or is owned by the transcript that closes it.
    std::string name = path;
    const int fd =
        open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
      error = "cannot write " + path;
      return nullptr;
    }
    std::shared_ptr<Transcript> transcript(new (std::nothrow) Transcript(std::move(name), fd));
    if (!transcript) {
      close(fd);
      error = "out of memory";
      return nullptr;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      error = NotRegular(path, st.st_mode);
      return nullptr;
    }
    if (scenario != nullptr && st.st_dev == scenario->device && st.st_ino == scenario->inode) {
      // Appending to it would spoil the scenario for the next session.
      error = path + " is the scenario file itself";
      return nullptr;
    }
    return transcript;
  } catch (const std::exception&) {
    error = "out of memory";
    return nullptr;
  }
}

Transcript::~Transcript() {
  close(fd_);
}

void Transcript::Line(std::string_view line) noexcept {
  struct stat st = {};
  if (fstat(fd_, &st) == 0 && st.st_nlink == 0) {
    // Its folder was removed, or the file: whatever is written is gone.
    ++lost_;
    if (!removed_) {
      removed_ = true;
      try {
        Note("NorvaneUsb simulation: transcript " + path_ + " was removed; its lines are lost");
      } catch (const std::exception&) {
      }
    }
    return;
  }
  if (lost_ > 0) {
    char gap[48];
    std::snprintf(gap, sizeof(gap), "(%llu line%s lost)", static_cast<unsigned long long>(lost_),
                  lost_ == 1 ? "" : "s");
    if (!Append(gap)) {
      Failed(std::strerror(errno));
      ++lost_;
      return;
    }
    lost_ = 0;
  }
  if (!Append(line)) {
    Failed(std::strerror(errno));
    ++lost_;
    return;
  }
  failing_ = false;
}

void Transcript::Lost() noexcept {
  ++lost_;
}

bool Transcript::Append(std::string_view text) noexcept {
  // One write call for the whole line where the system allows, so that a
  // reader never sees half of one; a full disk may still cut it short, and
  // then the next text starts on a line of its own.
  static const char kBreak = '\n';
  iovec parts[3] = {
      {const_cast<char*>(&kBreak), broken_ ? 1u : 0u},
      {const_cast<char*>(text.data()), text.size()},
      {const_cast<char*>(&kBreak), 1},
  };
  size_t first = 0;
  for (;;) {
    while (first < 3 && parts[first].iov_len == 0) {
      ++first;
    }
    if (first == 3) {
      return true;
    }
    const ssize_t n = writev(fd_, parts + first, static_cast<int>(3 - first));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A write that would block counts as failed: the host never waits.
      if (n == 0) {
        errno = ENOSPC;
      }
      return false;
    }
    for (size_t done = static_cast<size_t>(n); done > 0; ++first) {
      iovec& part = parts[first];
      const size_t step = done < part.iov_len ? done : part.iov_len;
      broken_ = static_cast<const char*>(part.iov_base)[step - 1] != '\n';
      part.iov_base = static_cast<char*>(part.iov_base) + step;
      part.iov_len -= step;
      done -= step;
      if (part.iov_len > 0) {
        break;
      }
    }
  }
}

void Transcript::Failed(const char* why) noexcept {
  if (failing_) {
    return;
  }
  failing_ = true;
  try {
    Note("NorvaneUsb simulation: transcript " + path_ + ": cannot write (" + why +
         "); lines are lost until it can");
  } catch (const std::exception&) {
  }
}

}  // namespace Sim
