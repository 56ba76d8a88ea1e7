#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "meter/meter.h"

namespace tarnwick::proxy {

/// The serving threads when `ServerConfig::IoThreads` is 0: half the
/// machine's cores (rounded up), at least 2 and at most 8. Bursts of short
/// tunnels need the threads (on a 15-core machine eight serve about a quarter
/// more tunnels per second than four), while the rest of the machine runs the
/// programs that open them; past eight, every thread that wakes for a new
/// connection only to find it taken costs more than the thread brings, and
/// each costs idle memory. The warm spares are shared out over the threads.
int DefaultIoThreads();

/// What `NewServer` builds a proxy server from.
struct ServerConfig {
  /// Local port on 127.0.0.1; 0 lets the system choose (see `Server::Addr`).
  int Port = 0;
  /// Gateway host and port joined by a colon ("gw.example.com:443", "[::1]:9000").
  std::string GatewayAddr{};
  /// Reach the gateway over TLS (verified against the system's trusted roots).
  bool GatewayTLS = false;
  /// The session's gateway token; the proxy authenticates as user "_" with it.
  std::string GatewayToken{};
  /// Counts the session's bytes; shared with the session. A fresh one when null.
  std::shared_ptr<meter::Meter> Meter{};
  /// Byte budget; 0 means no budget.
  std::int64_t ByteBudget = 0;
  /// The owner's own limit on the bytes this session may carry, 0 for none. Unlike the
  /// budget it is fixed for the server's life and also cuts open tunnels once reached.
  std::int64_t ByteCap = 0;
  /// Keep the gateway connections of live relays so `SetRouteDead(true)` can cut them.
  bool TrackRelays = false;

  // Tuning; the defaults are the product's behaviour, tests shorten the periods.

  /// A client that has not sent a whole request (an HTTP head, or a SOCKS5
  /// greeting and request) this long after its accept is closed without a
  /// reply. Local programs send theirs at once; this leaves room for one that
  /// connects ahead of its first request, and is half the idle limit.
  std::chrono::milliseconds HeadTimeout = std::chrono::seconds(30);
  /// A tunnel in which neither side sent anything for this long is closed.
  std::chrono::milliseconds IdleTimeout = std::chrono::seconds(60);
  /// A gateway that has not answered a CONNECT this long after the dial gets
  /// the client the 502 reply: as long as a tunnel may stay silent.
  std::chrono::milliseconds AnswerTimeout = std::chrono::seconds(60);
  /// One limit for the TCP connect and the TLS handshake to the gateway.
  std::chrono::milliseconds DialTimeout = std::chrono::seconds(10);
  /// Threads serving connections, each with an event loop of its own; a
  /// connection stays on one. 0 takes half the machine's cores, at least 2
  /// and at most 8 (see `DefaultIoThreads`); one tunnel's throughput is the
  /// same with any number.
  int IoThreads = 0;
  /// Warm connections to the gateway kept ready for new tunnels, at most
  /// this many in all (spread over the threads); 0 keeps none. The session
  /// takes the number from TARNWICK_GATEWAY_SPARES (see `settings::GatewaySpares`).
  int SpareConnections = 0;
  /// A warm connection older than this is closed instead of used; tunnel
  /// openings within this long count as demand for warm connections.
  std::chrono::milliseconds SpareMaxAge = std::chrono::seconds(20);
};

}  // namespace tarnwick::proxy
