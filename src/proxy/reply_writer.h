#pragma once

#include <string_view>

#include "proxy/asio_compat.h"
#include "proxy/conn.h"

namespace tarnwick::proxy {

/// Writes one of the proxy's raw replies to the client; a failure to write
/// it is ignored (the connection closes right after anyway).
Task<> writeReply(Conn& client, std::string_view reply);

}  // namespace tarnwick::proxy
