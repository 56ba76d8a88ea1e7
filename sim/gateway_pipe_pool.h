#pragma once

// Zero-copy relaying moves bytes from one socket to another through a pipe
// with splice(2), which only Linux has. Elsewhere (macOS) and in
// TARNWICK_PORTABLE builds the relay copies through a pooled buffer instead;
// this macro is the one switch (define it as 0 to measure the copying relay
// on Linux).
#ifndef TARNWICK_GATEWAY_SPLICE
#if defined(__linux__) && !defined(TARNWICK_PORTABLE)
#define TARNWICK_GATEWAY_SPLICE 1
#else
#define TARNWICK_GATEWAY_SPLICE 0
#endif
#endif

#if TARNWICK_GATEWAY_SPLICE

#include <cstddef>

namespace tarnwick::sim {

/// A pipe lent from the calling thread's pool for as long as a relay
/// direction moves data; given back empty, or closed when it is not.
class PipeLease {
 public:
  /// What a pooled pipe holds at most.
  static constexpr std::size_t capacity = 1024 * 1024;

  PipeLease();
  ~PipeLease();
  PipeLease(const PipeLease&) = delete;
  PipeLease& operator=(const PipeLease&) = delete;

  /// False when no pipe could be made (out of descriptors).
  [[nodiscard]] bool valid() const { return readEnd_ >= 0; }
  [[nodiscard]] int readEnd() const { return readEnd_; }
  [[nodiscard]] int writeEnd() const { return writeEnd_; }

  /// Bytes spliced in and not yet spliced out.
  std::size_t held = 0;

 private:
  int readEnd_ = -1;
  int writeEnd_ = -1;
};

}  // namespace tarnwick::sim

#endif
