// One system call answered with an error from now on in this process, as a
// failing disk or device would answer it, for the ways out of a save that a
// real file system seldom takes: a write, a length change or a flush that
// fails after the room was reserved. Meant for a child (ChildRun.h); the
// filter cannot be taken off again.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct RefusedCall {
  int number;          // __NR_write, __NR_ftruncate, ...
  int argument = -1;   // the argument that must be Value for the call to fail, or -1 for every call
  uint64_t value = 0;
  int error = EIO;
};

// Answers why the filter could not be set, or nothing once it is.
inline std::string Refuse(const RefusedCall& Call) {
#if defined(__x86_64__)
  std::vector<sock_filter> rules = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(Call.number), 0, 0),
  };
  if (Call.argument >= 0) {
    // Little-endian: the low half of the argument comes first.
    const uint32_t at = offsetof(struct seccomp_data, args) + 8 * static_cast<uint32_t>(Call.argument);
    rules.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at));
    rules.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(Call.value), 0, 0));
    rules.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at + 4));
    rules.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(Call.value >> 32), 0, 0));
  }
  rules.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(Call.error) & 0xFFFF)));
  rules.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  // Every comparison that does not hold lets the call through.
  const size_t allow = rules.size() - 1;
  for (size_t i = 0; i < allow; ++i)
    if (BPF_CLASS(rules[i].code) == BPF_JMP) rules[i].jf = static_cast<uint8_t>(allow - i - 1);
  const struct sock_fprog program{static_cast<unsigned short>(rules.size()), rules.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    return std::string("no filter: ") + std::strerror(errno);
  return "";
#else
  (void)Call;
  return "the filter is written for x86-64 only";
#endif
}
