#pragma once

#include <string_view>

#include "proxy/asio_compat.h"
#include "proxy/conn.h"

namespace tarnwick::proxy {

class Connection;

/// Writes one of the proxy's raw replies to the client; a failure to write
/// it is ignored (the connection closes right after anyway). A client marked
/// `resetOnRefusal` is reset instead.
Task<> writeReply(Conn& client, std::string_view reply);

/// Writes the answer to the client in its own protocol: the HTTP reply as it
/// is, or for a SOCKS client the reply code that stands for its status.
Task<> writeReply(Connection& conn, std::string_view httpReply);

}  // namespace tarnwick::proxy
