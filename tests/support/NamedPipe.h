// A named pipe or a device where a load expects a file, for loads that must
// not wait on it: a pipe that no program writes, one whose writer has put
// some bytes in it and keeps its end open, or a link to a device.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ChildRun.h"

class NamedPipe {
 public:
  // Written must fit the pipe's buffer (64 KiB), as the writer does not wait.
  explicit NamedPipe(const std::string& Path, const std::optional<std::string>& Written = std::nullopt) {
    if (::mkfifo(Path.c_str(), 0666) != 0) return;
    if (!Written) {
      ready_ = true;
      return;
    }
    // Read and write, which a pipe opens without waiting for a reader; the
    // bytes stay in the pipe for whoever reads it next.
    writer_ = ::open(Path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ready_ = writer_ >= 0 && ::write(writer_, Written->data(), Written->size()) ==
                                 static_cast<ssize_t>(Written->size());
  }
  ~NamedPipe() {
    if (writer_ >= 0) ::close(writer_);
  }
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;

  bool Ready() const { return ready_; }

 private:
  int writer_ = -1;
  bool ready_ = false;
};

// What takes a file's place: a pipe that no program writes, a pipe whose
// writer wrote some bytes and keeps it open, or a link to a device.
struct NotAFile {
  static NotAFile SilentPipe() { return NotAFile(); }
  static NotAFile PipeHolding(std::string Bytes) {
    NotAFile source;
    source.Written = std::move(Bytes);
    return source;
  }
  static NotAFile LinkTo(const char* Path) {
    NotAFile source;
    source.Device = Path;
    return source;
  }

  const char* Device = nullptr;
  std::optional<std::string> Written;
};

// Puts Source at Path and runs Load in a child with a time limit and room
// for 1 GiB more, so that a load that waits, or gathers without end, fails
// the test instead of holding the run or taking the machine's memory.
// Answers Load's report, or nothing where the child did not finish.
inline std::optional<std::string> LoadInChild(const std::string& Path, const NotAFile& Source,
                                              const std::function<std::string()>& Load) {
  std::unique_ptr<NamedPipe> pipe;
  if (Source.Device) {
    std::error_code failed;
    std::filesystem::create_symlink(Source.Device, Path, failed);
    if (failed) return "no link to " + std::string(Source.Device);
  } else {
    pipe = std::make_unique<NamedPipe>(Path, Source.Written);
    if (!pipe->Ready()) return "no pipe at " + Path;
  }
  const ChildOutcome out = RunInChildWithin(10, Load, int64_t{1} << 30);
  if (!out.finished) return std::nullopt;
  return out.report;
}
