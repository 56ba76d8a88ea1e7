#pragma once

#include <memory>

#include "common/unique_fd.h"
#include "proxy/asio_compat.h"
#include "redirect/name_map.h"

namespace tarnwick::redirect {

/// Answers the DNS queries of a confined command's programs (see
/// `answerDnsMessage`) on sockets made inside its namespace, from an event
/// loop outside it: UDP datagrams and TCP connections (each message after
/// its two-byte length, as many as the client sends).
class DnsServer {
 public:
  DnsServer(asio::io_context& io, std::shared_ptr<NameMap> names);
  ~DnsServer();
  DnsServer(const DnsServer&) = delete;
  DnsServer& operator=(const DnsServer&) = delete;

  /// Serves a bound UDP socket (taking it over); safe from any thread.
  void serveUdp(UniqueFd fd);
  /// Serves a listening TCP socket (taking it over); safe from any thread.
  void serveTcp(UniqueFd fd);
  /// Closes every socket; the loop's coroutines end by themselves. Idempotent;
  /// the destructor calls it. Safe from any thread.
  void stop();

  struct State;  ///< shared with the loop's coroutines, which may outlive the server

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarnwick::redirect
