#include "sim/gateway_pipe_pool.h"

#if TARNWICK_GATEWAY_SPLICE

#include <fcntl.h>
#include <unistd.h>

#include <tuple>
#include <utility>
#include <vector>

namespace tarnwick::sim {
namespace {

constexpr std::size_t maxPooled = 64;

struct Pipe {
  int readEnd;
  int writeEnd;
};

/// The idle pipes of one thread, closed when the thread ends.
struct PipePool {
  std::vector<Pipe> pipes;
  PipePool() { pipes.reserve(maxPooled); }
  ~PipePool() {
    for (auto [readEnd, writeEnd] : pipes) {
      close(readEnd);
      close(writeEnd);
    }
  }
  PipePool(const PipePool&) = delete;
  PipePool& operator=(const PipePool&) = delete;
};

std::vector<Pipe>& threadPool() {
  thread_local PipePool pool;
  return pool.pipes;
}

}  // namespace

PipeLease::PipeLease() {
  auto& pool = threadPool();
  if (!pool.empty()) {
    std::tie(readEnd_, writeEnd_) = std::pair(pool.back().readEnd, pool.back().writeEnd);
    pool.pop_back();
    return;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readEnd_ = ends[0];
  writeEnd_ = ends[1];
  // A larger pipe moves more per call; the default size works too.
  fcntl(writeEnd_, F_SETPIPE_SZ, static_cast<int>(capacity));
}

PipeLease::~PipeLease() {
  if (readEnd_ < 0) return;
  auto& pool = threadPool();
  if (held == 0 && pool.size() < maxPooled) {
    pool.push_back({readEnd_, writeEnd_});
    return;
  }
  close(readEnd_);
  close(writeEnd_);
}

}  // namespace tarnwick::sim

#endif
