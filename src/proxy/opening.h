#pragma once

#include <string>

#include "proxy/request_head.h"

namespace tarnwick::proxy {

/// What a client connection's opening (its HTTP head, or SOCKS5 greeting and
/// request) leaves to be done once it has been read and checked. It is read
/// in coroutines of its own, whose frames are gone before the tunnel opens:
/// an idle tunnel keeps only what it relays with.
struct Opening {
  enum class Next {
    Answered,  ///< refused, handed to a route's server or gone: nothing more
    Tunnel,    ///< a CONNECT (of either protocol) to `target`; what came after it is buffered
    Request,   ///< a plain HTTP request: `head`
  };
  Next next = Next::Answered;
  std::string target;
  RequestHead head;
};

}  // namespace tarnwick::proxy
