#pragma once

// The listeners a session serves inside its owner's isolated network.

#include <optional>

#include "common/error.h"
#include "common/unique_fd.h"
#include "redirect/namespace_redirect.h"

namespace tarnwick::session {

struct StartOptions;

/// What a session serves inside an isolated network, opened for one port.
struct IsolatedListeners {
  int port = 0;  ///< the proxy's port, which `proxy` listens on inside
  Result<UniqueFd> proxy;
  /// The redirect of programs that ignore the proxy variables; absent when not asked.
  std::optional<Result<redirect::NamespaceListeners>> route;
};

/// Opens them with the owner's `IsolatedListener` and `IsolatedRoute` for `port`;
/// nothing for an owner that does not isolate its commands.
std::optional<IsolatedListeners> openIsolatedListeners(const StartOptions& options, int port);

}  // namespace tarnwick::session
