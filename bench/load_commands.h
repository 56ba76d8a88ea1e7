#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "load_route.h"

namespace tarnwick::bench {

/// Serves the benchmark's target: "GET /bytes/N" answers N bytes, any other
/// path a two-byte body; connections stay open until the client closes.
/// Prints the listen address on the first line of standard output.
int runServe(const std::string& listen);

/// Downloads `bytes` from the target once per round, each on a connection
/// of its own; prints one JSON line per round.
int runBulk(const Route& route, std::size_t bytes, int rounds, std::chrono::seconds limit);

/// Opens short tunnels (connect, request, answer, close) from `concurrency`
/// clients at once until `count` are done or `duration` has passed; prints
/// one JSON line with the rate and the setup latencies. A `rate` above 0
/// spaces the tunnels to about that many per second in all.
int runTunnels(const Route& route, int concurrency, int count, std::chrono::seconds duration,
               double rate = 0);

/// Opens `count` tunnels and holds them idle; prints a JSON line once they
/// are open, then holds them until standard input ends or `limit` passes.
/// With `pingEvery` above 0 each held tunnel asks for a small answer that
/// often (so that no idle limit closes it), a line {"held", "lost", "pings"}
/// is printed every 10 s and a last one {"kept", ...} at the end; a tunnel
/// that fails counts as lost and makes the exit status 1.
int runHold(const Route& route, int count, int parallel, std::chrono::seconds limit,
            std::chrono::milliseconds pingEvery = {});

/// Relays connections from `listen` to `upstream` with `rtt` between the two
/// sides (see load_delay.cpp); prints the listen address, runs until killed.
int runDelay(const std::string& listen, const std::string& upstream, std::chrono::milliseconds rtt);

/// Accepts TLS on `listen` with the certificate and key and passes the plain
/// bytes on to `upstream`; prints the listen address, runs until killed.
int runTlsFront(const std::string& listen, const std::string& upstream, const std::string& cert,
                const std::string& key);

/// Like `runTunnels`, through a proxy reached in TLS when `caFile` (the CA
/// to trust) is given; also measures the time to the answer's first byte.
int runReach(const Route& route, const std::string& caFile, int concurrency, int count,
             std::chrono::seconds duration);

}  // namespace tarnwick::bench
