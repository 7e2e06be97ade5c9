// Runs a piece of work in a child process and reports how much memory it
// touched: the rise of the child's peak resident size above where it stood
// when the work began. A child has a peak of its own that nothing else in the
// test program moves, so the figure is the work's alone. Linux only (the
// peak comes from /proc, reset through clear_refs where the system lets us).
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "Sanitizer.h"

// What the build itself may write for the blocks a piece of work maps, given
// the largest: AddressSanitizer poisons the shadow of each fresh mapping once,
// an eighth of its size, so room for a few such blocks.
inline size_t MappingOverhead(size_t Largest) {
#if defined(TINTVALE_ASAN)
  return Largest / 4;
#else
  (void)Largest;
  return 0;
#endif
}

// The memory the system could give without swapping (MemAvailable), or -1.
inline int64_t AvailableMemoryBytes() {
  std::ifstream info("/proc/meminfo");
  std::string line;
  while (std::getline(info, line))
    if (line.compare(0, 13, "MemAvailable:") == 0) return std::stoll(line.substr(13)) * 1024;
  return -1;
}

struct ChildOutcome {
  bool finished = false;    // the child ran the work to its end
  int64_t peakGrowth = -1;  // bytes; -1 when the peak could not be read
  std::string report;       // what the work answered
};

namespace child_detail {

// A field of /proc/self/status in bytes, or -1.
inline int64_t StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0) return std::stoll(line.substr(n)) * 1024;
  return -1;
}

inline void ResetPeak() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
}

}  // namespace child_detail

inline ChildOutcome RunInChild(const std::function<std::string()>& Work) {
  ChildOutcome outcome;
  int fds[2];
  if (pipe(fds) != 0) return outcome;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return outcome;
  if (pid == 0) {
    close(fds[0]);
    // Where the system refuses the reset, the peak is still the child's own:
    // a new process's peak starts at what it holds when it is made.
    child_detail::ResetPeak();
    const int64_t before = child_detail::StatusBytes("VmRSS:");
    std::string report;
    try {
      report = Work();
    } catch (...) {
      report = "the work raised";
    }
    const int64_t peak = child_detail::StatusBytes("VmHWM:");
    const std::string out = std::to_string(before >= 0 && peak >= 0 ? peak - before : -1) + '\n' + report;
    for (size_t done = 0; done < out.size();) {
      const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);  // no exit handlers: the parent's leak checks and files are not the child's
  }
  close(fds[1]);
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const size_t newline = all.find('\n');
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || newline == std::string::npos) return outcome;
  outcome.finished = true;
  outcome.peakGrowth = std::stoll(all.substr(0, newline));
  outcome.report = all.substr(newline + 1);
  return outcome;
}

// The same for work that would wait for ever should a fault come back: the
// child is ended after Seconds, and the outcome then reads not finished, so
// the test fails instead of hanging. Where MostNewMemory is given, the
// child's address space may grow by that much only, so that work gathering
// without end fails for want of memory instead of taking the machine's.
inline ChildOutcome RunInChildWithin(unsigned Seconds, const std::function<std::string()>& Work,
                                     int64_t MostNewMemory = -1) {
  return RunInChild([&] {
    ::alarm(Seconds);
    const int64_t mapped = child_detail::StatusBytes("VmSize:");
    if (MostNewMemory >= 0 && mapped >= 0) {
      const rlimit cap{static_cast<rlim_t>(mapped + MostNewMemory), static_cast<rlim_t>(mapped + MostNewMemory)};
      ::setrlimit(RLIMIT_AS, &cap);
    }
    return Work();
  });
}
