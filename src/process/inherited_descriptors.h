#pragma once

#include <set>

namespace tarnwick::process {

/// The descriptors the process was handed (beyond standard input, output and error), so
/// that a child gets those and none of the sockets and files the program opened itself.
class InheritedDescriptors {
 public:
  /// The descriptors open now; take it before the program opens any of its own.
  static InheritedDescriptors Snapshot();

  /// Marks every descriptor open now but not in the snapshot close-on-exec.
  void closeOthersOnExec() const;

  [[nodiscard]] const std::set<int>& descriptors() const { return fds_; }

 private:
  std::set<int> fds_;
};

/// The process's open descriptors above standard error.
std::set<int> openDescriptors();

}  // namespace tarnwick::process
