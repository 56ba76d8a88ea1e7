#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/json_codec.h"
#include "common/error.h"

namespace tarnwick::sim {

enum class FaultKind {
  Slow,          ///< answer normally after a delay
  ServerError,   ///< answer a 5xx status with an HTML page
  Unauthorized,  ///< answer 401 as the service does for a bad key
  Hold,          ///< keep the request until the held requests are released, then answer normally
};

/// A fault switched on through the admin path.
struct Fault {
  FaultKind kind = FaultKind::Slow;
  std::string pathPrefix = "/v1/";  ///< requests whose path starts with this
  std::chrono::milliseconds delay{0};
  int status = 502;
  int remaining = 0;  ///< requests left to affect; 0: until cleared
};

/// Reads {"kind": "slow"|"error"|"unauthorized"|"hold", "path", "delay_ms", "status", "count"}.
Result<Fault> parseFault(const api::Json& value);

/// The faults switched on; the first that matches a request applies.
class Faults {
 public:
  void add(Fault fault);
  void clear();

  /// The fault that applies to a request for `path`, counted as used.
  std::optional<Fault> take(std::string_view path);

  /// Waits `delay`, or less when the simulator stops.
  void pause(std::chrono::milliseconds delay);

  /// Waits until `release` (or `clear`, or the simulator stops).
  void hold();
  /// How many requests `hold` keeps right now.
  [[nodiscard]] int held() const;
  /// Lets every request held so far go on.
  void release();

  /// Ends every pause and hold under way and every later one at once.
  void shutdown();

 private:
  mutable std::mutex mu_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<Fault> faults_;
  int held_ = 0;
  std::uint64_t releases_ = 0;
};

}  // namespace tarnwick::sim
