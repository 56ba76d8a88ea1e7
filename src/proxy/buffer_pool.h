#pragma once

#include <cstddef>
#include <memory>

namespace tarnwick::proxy {

/// Size of one copy buffer of the relay.
inline constexpr std::size_t kCopyBufferSize = 32768;

/// A copy buffer lent by the calling thread's pool; it goes back to the pool
/// of the thread that destroys it. Tunnels borrow one only while bytes are
/// actually in flight, so an idle tunnel holds none, and a busy one reuses
/// the same few blocks: no lock and, once warm, no allocation per read.
class PooledBuffer {
 public:
  PooledBuffer();
  ~PooledBuffer();
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;

  [[nodiscard]] char* data() { return block_.get(); }
  [[nodiscard]] static constexpr std::size_t size() { return kCopyBufferSize; }

 private:
  std::unique_ptr<char[]> block_;
};

}  // namespace tarnwick::proxy
