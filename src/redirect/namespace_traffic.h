#pragma once

#include <memory>

#include "proxy/redirected_traffic.h"
#include "redirect/namespace_redirect.h"

namespace tarnwick::redirect {

/// The redirected traffic of a namespace that `SetUpNamespaceRedirect` made, for the proxy
/// to serve: its TCP listeners, the original destination of each connection (the name
/// behind an address the DNS listeners gave out), and those DNS listeners answered with
/// the names' addresses.
std::unique_ptr<proxy::RedirectedTraffic> namespaceTraffic(NamespaceListeners listeners);

}  // namespace tarnwick::redirect
