/*
 * Sends the proxy's replies, which are written in HTTP form, to the client. An HTTP client gets
 * the reply unchanged. A SOCKS client gets socks::replyBytes for the reply code that matches the
 * HTTP status. Both paths end in the Conn overload, which resets a client marked resetOnRefusal
 * instead of writing to it.
 */
#include "proxy/reply_writer.h"

#include "proxy/conn_io.h"
#include "proxy/connection.h"
#include "proxy/socks_head.h"

namespace tarnwick::proxy {
namespace {

// The status code of "HTTP/1.1 NNN ...", or 0.
int statusOf(std::string_view httpReply) {
  constexpr std::string_view kPrefix = "HTTP/1.1 ";
  if (!httpReply.starts_with(kPrefix) || httpReply.size() < kPrefix.size() + 3) return 0;
  int status = 0;
  // Each digit builds on the total, so "402" gives 4, then 40, then 402. A non-digit among the
  // three characters gives 0.
  for (char c : httpReply.substr(kPrefix.size(), 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

}  // namespace

Task<> writeReply(Conn& client, std::string_view reply) {
  if (client.resetOnRefusal) {
    client.reset();
    co_return;
  }
  const std::error_code ignored = co_await writeAll(client, reply);
  (void)ignored;
}

Task<> writeReply(Connection& conn, std::string_view httpReply) {
  if (conn.protocol == ClientProtocol::Http) {
    co_await writeReply(conn.client, httpReply);
    co_return;
  }
  const auto reply = socks::replyBytes(socks::replyCodeForHttpStatus(statusOf(httpReply)));
  co_await writeReply(conn.client, std::string_view(reply.data(), reply.size()));
}

}  // namespace tarnwick::proxy
