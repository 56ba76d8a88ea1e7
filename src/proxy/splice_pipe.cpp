/*
 * Moves bytes between descriptors through a kernel pipe with splice, so the data never passes
 * through user memory. Each thread keeps a pool of idle pipes that a new `PooledPipe` takes from
 * before opening another. `fill` pulls bytes from a descriptor into the pipe and adds them to
 * `held_`; `drain` pushes what is held on to another descriptor and subtracts what went. Elsewhere
 * both calls report `operation_not_supported`.
 */
#include "proxy/splice_pipe.h"

#include <algorithm>

#if defined(__linux__) && !defined(TARNWICK_PORTABLE)
#include <fcntl.h>
#include <unistd.h>

#include <utility>
#include <vector>
#endif

namespace tarnwick::proxy {

#if defined(__linux__) && !defined(TARNWICK_PORTABLE)
namespace {

// Bytes one splice may move; the pipe is grown to hold them when the
// system allows (it stays at its default size otherwise).
constexpr int kPipeSize = 256 * 1024;
// Pipes freed beyond this many per thread are closed, not kept.
constexpr std::size_t kMaxFreePipes = 16;

struct PipeEnds {
  int readEnd;
  int writeEnd;
};

std::vector<PipeEnds>& freePipes() {
  // Closes the pooled pipes when the thread ends.
  struct Pool {
    ~Pool() {
      for (auto p : pipes) {
        close(p.readEnd);
        close(p.writeEnd);
      }
    }
    std::vector<PipeEnds> pipes;
  };
  // Each thread has its own pool, so no lock is needed; a pipe returns to the pool of the thread
  // that destroys it.
  thread_local Pool pool;
  return pool.pipes;
}

std::error_code lastError() {
  return {errno, std::system_category()};
}

}  // namespace

PooledPipe::PooledPipe() {
  auto& pipes = freePipes();
  if (!pipes.empty()) {
    readEnd_ = pipes.back().readEnd;
    writeEnd_ = pipes.back().writeEnd;
    pipes.pop_back();
    return;
  }
  int ends[2];
  // The size request's result is ignored: a pipe the system will not grow keeps its default size,
  // and `fill` still caps each splice at `kPipeSize`.
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return;
  (void)fcntl(ends[1], F_SETPIPE_SZ, kPipeSize);
  readEnd_ = ends[0];
  writeEnd_ = ends[1];
}

PooledPipe::~PooledPipe() {
  if (!valid()) return;
  auto& pipes = freePipes();
  // A pipe still holding bytes would hand them to its next user, so only an empty one goes back to
  // the pool.
  if (held_ == 0 && pipes.size() < kMaxFreePipes) {
    pipes.push_back({readEnd_, writeEnd_});
    return;
  }
  close(readEnd_);
  close(writeEnd_);
}

std::size_t PooledPipe::fill(int fd, std::size_t most, std::error_code& ec) {
  // For example, `most` of 1 MiB moves at most 262144 bytes in this call; a would-block comes back
  // in `ec` with 0.
  const std::size_t room = std::min<std::size_t>(most, kPipeSize);
  const ssize_t n = splice(fd, nullptr, writeEnd_, nullptr, room, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  if (n < 0) {
    ec = lastError();
    return 0;
  }
  held_ += static_cast<std::size_t>(n);
  return static_cast<std::size_t>(n);
}

std::size_t PooledPipe::drain(int fd, std::error_code& ec) {
  // A partial write leaves the rest counted: with 100000 held and 60000 written, 40000 wait for
  // the next `drain`.
  const ssize_t n = splice(readEnd_, nullptr, fd, nullptr, held_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  if (n < 0) {
    ec = lastError();
    return 0;
  }
  held_ -= static_cast<std::size_t>(n);
  return static_cast<std::size_t>(n);
}

#else

PooledPipe::PooledPipe() = default;
PooledPipe::~PooledPipe() = default;
std::size_t PooledPipe::fill(int, std::size_t, std::error_code& ec) {
  ec = std::make_error_code(std::errc::operation_not_supported);
  return 0;
}
std::size_t PooledPipe::drain(int, std::error_code& ec) {
  ec = std::make_error_code(std::errc::operation_not_supported);
  return 0;
}

#endif

}  // namespace tarnwick::proxy
