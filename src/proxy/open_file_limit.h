#pragma once

#include <cstdint>

namespace tarnwick::proxy {

/// The process's soft limit on open descriptors before and after raising it.
struct OpenFileLimit {
  std::uint64_t before = 0;
  std::uint64_t now = 0;
};

/// Raises the soft limit on open descriptors to the hard limit (macOS caps
/// it at OPEN_MAX), once per process; later calls give the same answer. A
/// tunnel holds two descriptors, so the usual soft limits (256 on macOS,
/// 1024 on Linux) would stop the proxy long before the machine does.
/// Programs the process starts should get `before` back.
OpenFileLimit RaiseOpenFileLimit();

}  // namespace tarnwick::proxy
