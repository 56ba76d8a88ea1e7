#pragma once

#include <sys/types.h>

namespace tarnwick::process {

/// True when standard input is a terminal whose foreground process group is ours: then a
/// child in a group of its own can only read the terminal once it is handed over.
bool ownsForegroundTerminal();

/// Makes a process group the foreground group of the terminal on standard input, as a
/// shell does for a job, and gives the terminal back to this process's group when it ends.
class TerminalHandover {
 public:
  /// Hands the terminal to group when `active`; otherwise does nothing at all.
  TerminalHandover(pid_t group, bool active);
  ~TerminalHandover() { takeBack(); }
  TerminalHandover(const TerminalHandover&) = delete;
  TerminalHandover& operator=(const TerminalHandover&) = delete;

  /// The terminal to this process's group again (idempotent).
  void takeBack();
  /// The terminal to the child's group again after takeBack (a resumed job).
  void handBack();

 private:
  pid_t group_;
  bool active_;
  bool handed_ = false;
};

}  // namespace tarnwick::process
