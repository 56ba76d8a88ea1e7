#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "proxy/asio_compat.h"

namespace tarnwick::proxy {

/// The traffic of a confined command's network that is redirected to the proxy, as the one
/// who confines the command provides it: listening sockets whose connections the proxy
/// serves, where each of those connections was going, and the DNS answering that gave out
/// the names behind such destinations.
class RedirectedTraffic {
 public:
  virtual ~RedirectedTraffic() = default;

  /// The listening TCP sockets, taken once when the proxy starts.
  virtual std::vector<UniqueFd> takeListeners() = 0;
  /// Starts answering DNS on `loop` (the proxy's first thread).
  virtual void startDns(asio::io_context& loop) = 0;
  /// Stops answering DNS. Idempotent; safe from any thread.
  virtual void stopDns() = 0;
  /// Where the accepted connection `fd` goes, as a CONNECT target ("example.com:443"), or
  /// none when that cannot be told (the proxy then resets it).
  virtual std::optional<std::string> targetOf(int fd) = 0;
  /// Names the DNS answering has given an address to.
  [[nodiscard]] virtual std::size_t mappedNames() const = 0;
};

}  // namespace tarnwick::proxy
