#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tarnwick::mcp {

/// Splits a byte stream into lines of at most `limit` bytes. A longer line is
/// dropped as it arrives (never held whole) and reported once as oversized when
/// its newline comes. A carriage return before the newline is removed; empty
/// lines are skipped.
class LineReader {
 public:
  using OnLine = std::function<void(std::string_view line)>;
  using OnOversized = std::function<void()>;

  explicit LineReader(std::size_t limit) : limit_(limit) {}

  /// Hands every line that `bytes` completes to `onLine` or `onOversized`.
  /// Stops early when `keepGoing` turns false after a line; the rest is not read.
  void feed(std::string_view bytes, const OnLine& onLine, const OnOversized& onOversized,
            const std::function<bool()>& keepGoing = {});
  /// Bytes of a line that has not ended yet (input that stopped mid-message).
  [[nodiscard]] bool partial() const { return !pending_.empty() || dropping_; }

 private:
  std::size_t limit_;
  std::string pending_;
  bool dropping_ = false;
};

}  // namespace tarnwick::mcp
