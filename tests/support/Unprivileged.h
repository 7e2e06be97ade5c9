// Permission tests mean nothing to root, who may write anywhere; CI runs as
// root. RunUnprivileged runs the check in a child that has dropped to an
// ordinary user, and answers whether the check passed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

inline bool RunUnprivileged(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  pid_t pid = ::fork();
  if (pid == 0) {
    const uid_t nobody = 65534;
    if (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
