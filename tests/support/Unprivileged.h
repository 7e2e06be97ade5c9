// Permission tests mean nothing to root, who may write anywhere; CI runs as
// root. RunUnprivileged runs the check in a child that has dropped to an
// ordinary user, and answers whether the check passed.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

inline bool RunUnprivileged(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  pid_t pid = ::fork();
  if (pid == 0) {
    const uid_t nobody = 65534;
    // Root's own groups go too, or the child could still use root's group.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0)
      ::_exit(2);
    // Only this thread lives on in the child: should the check wait on one
    // that is gone, the alarm ends it as a failure instead of a hang.
    ::alarm(60);
    // An error escaping the check must end the child here, or the child
    // would go on to run the rest of the tests as well.
    bool passed = false;
    try {
      passed = check();
    } catch (...) {
    }
    ::_exit(passed ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
