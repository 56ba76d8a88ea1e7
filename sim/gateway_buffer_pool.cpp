#include "sim/gateway_buffer_pool.h"

#include <vector>

namespace tarnwick::sim {
namespace {

// Enough for every direction that copies at the same moment on one thread;
// more would only keep memory that bursts have left behind.
constexpr std::size_t maxPooled = 64;

std::vector<std::unique_ptr<char[]>>& threadPool() {
  thread_local std::vector<std::unique_ptr<char[]>> pool = [] {
    std::vector<std::unique_ptr<char[]>> v;
    v.reserve(maxPooled);
    return v;
  }();
  return pool;
}

}  // namespace

CopyBuffer::CopyBuffer() {
  auto& pool = threadPool();
  if (pool.empty()) {
    block_ = std::make_unique_for_overwrite<char[]>(size);
  } else {
    block_ = std::move(pool.back());
    pool.pop_back();
  }
}

CopyBuffer::~CopyBuffer() {
  auto& pool = threadPool();
  if (pool.size() < maxPooled) pool.push_back(std::move(block_));
}

}  // namespace tarnwick::sim
