// System calls of this thread put under a filter (FilterCalls), and the
// simplest such filter: one call answered with an error from now on, as a
// failing disk or device would answer it, for the ways out of a save that a
// real file system seldom takes: a write, a length change or a flush that
// fails after the room was reserved. Meant for a child (ChildRun.h); a
// filter cannot be taken off again.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(__x86_64__)
// Puts this thread's calls Number under a filter: Judge gets their argument
// of the index Flagged (the low half of it, all the flags there are) and
// answers what the kernel does with the call; every other call is let
// through. Answers what seccomp answers: with SECCOMP_FILTER_FLAG_NEW_LISTENER,
// the descriptor that hears the calls the filter hands on.
inline int FilterCalls(int Number, int Flagged, std::vector<struct sock_filter> Judge, unsigned Flags) {
  std::vector<struct sock_filter> rules = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(Number), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
               static_cast<unsigned>(offsetof(struct seccomp_data, args) + Flagged * sizeof(uint64_t))),
  };
  rules.insert(rules.end(), Judge.begin(), Judge.end());
  const struct sock_fprog program{static_cast<unsigned short>(rules.size()), rules.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, Flags, &program));
}
#endif

struct RefusedCall {
  int number;          // __NR_write, __NR_ftruncate, ...
  int argument = -1;   // the argument that must be Value for the call to fail, or -1 for every call
  uint64_t value = 0;
  int error = EIO;
};

// Answers why the filter could not be set, or nothing once it is.
inline std::string Refuse(const RefusedCall& Call) {
#if defined(__x86_64__)
  const struct sock_filter refuse =
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(Call.error) & 0xFFFF));
  std::vector<struct sock_filter> judge = {refuse};
  if (Call.argument >= 0) {
    // The low half of the argument is loaded; the high half lies 4 bytes on.
    const uint32_t high = offsetof(struct seccomp_data, args) + 8 * static_cast<uint32_t>(Call.argument) + 4;
    judge = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(Call.value), 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, high),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(Call.value >> 32), 0, 1),
        refuse,
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
  }
  if (FilterCalls(Call.number, Call.argument >= 0 ? Call.argument : 0, judge, 0) < 0)
    return std::string("no filter: ") + std::strerror(errno);
  return "";
#else
  (void)Call;
  return "the filter is written for x86-64 only";
#endif
}
