#pragma once

#include <string>

namespace tarnwick::control {

/// Whether a CONNECT to `host`:443 through the local proxy on 127.0.0.1:`port`
/// succeeds: true when the first read of the answer (at most 1024 bytes)
/// contains "200". Connecting may take 5 s, writing and reading 10 s more.
bool probeProxy(int port, const std::string& host);

}  // namespace tarnwick::control
