#include "proxy/buffer_pool.h"

#include <vector>

namespace tarnwick::proxy {
namespace {

// Free blocks a thread keeps for reuse; more are freed on return.
constexpr std::size_t kMaxFreeBlocks = 64;

std::vector<std::unique_ptr<char[]>>& freeBlocks() {
  thread_local std::vector<std::unique_ptr<char[]>> blocks;
  return blocks;
}

}  // namespace

PooledBuffer::PooledBuffer() {
  auto& blocks = freeBlocks();
  if (blocks.empty()) {
    block_ = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
    return;
  }
  block_ = std::move(blocks.back());
  blocks.pop_back();
}

PooledBuffer::~PooledBuffer() {
  auto& blocks = freeBlocks();
  if (blocks.size() < kMaxFreeBlocks) {
    if (blocks.capacity() == 0) blocks.reserve(kMaxFreeBlocks);
    blocks.push_back(std::move(block_));
  }
}

}  // namespace tarnwick::proxy
