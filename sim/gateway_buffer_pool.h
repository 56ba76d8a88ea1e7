#pragma once

#include <cstddef>
#include <memory>

namespace tarnwick::sim {

/// A large copy buffer lent from the calling thread's pool and given back
/// when the lease ends. A relay direction holds one only while data flows, so
/// an idle tunnel holds none, and a busy one allocates nothing per read.
class CopyBuffer {
 public:
  static constexpr std::size_t size = 256 * 1024;

  CopyBuffer();
  ~CopyBuffer();
  CopyBuffer(const CopyBuffer&) = delete;
  CopyBuffer& operator=(const CopyBuffer&) = delete;

  [[nodiscard]] char* data() const { return block_.get(); }

 private:
  std::unique_ptr<char[]> block_;
};

}  // namespace tarnwick::sim
