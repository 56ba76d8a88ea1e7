#pragma once

#include <cstddef>
#include <system_error>

namespace tarnwick::proxy {

// Zero-copy relaying between two plain TCP sockets moves the bytes through
// a kernel pipe with splice(2), so they never enter this process. splice is
// Linux-only: elsewhere (and in TARNWICK_PORTABLE builds) kSpliceAvailable is
// false, PooledPipe is never valid, and the relay copies through pooled
// buffers instead.
#if defined(__linux__) && !defined(TARNWICK_PORTABLE)
inline constexpr bool kSpliceAvailable = true;
#else
inline constexpr bool kSpliceAvailable = false;
#endif

/// A pipe lent by the calling thread's pool while bytes are in flight. An
/// empty pipe goes back to the pool of the thread that destroys it; one that
/// still holds bytes (after a failure) is closed.
class PooledPipe {
 public:
  PooledPipe();
  ~PooledPipe();
  PooledPipe(const PooledPipe&) = delete;
  PooledPipe& operator=(const PooledPipe&) = delete;

  /// False when no pipe could be had (no splice here, or out of descriptors).
  [[nodiscard]] bool valid() const { return readEnd_ >= 0; }
  /// Bytes in the pipe, waiting to be drained.
  [[nodiscard]] std::size_t held() const { return held_; }

  /// Moves what the non-blocking socket `fd` has (up to the pipe's room, and
  /// no more than `most`) into the pipe; 0 at the end of the stream.
  std::size_t fill(int fd, std::size_t most, std::error_code& ec);
  /// Moves what the non-blocking socket `fd` takes out of the pipe.
  std::size_t drain(int fd, std::error_code& ec);

 private:
  int readEnd_ = -1;
  [[maybe_unused]] int writeEnd_ = -1;  // only splice uses it
  std::size_t held_ = 0;
};

}  // namespace tarnwick::proxy
