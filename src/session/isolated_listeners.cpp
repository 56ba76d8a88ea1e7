/*
 * Opens a session's listeners inside an isolated network; the route redirect is tried only after
 * the proxy listener succeeds.
 */
#include "session/isolated_listeners.h"

#include "session/session.h"

namespace tarnwick::session {

std::optional<IsolatedListeners> openIsolatedListeners(const StartOptions& options, int port) {
  if (!options.IsolatedListener) return std::nullopt;
  IsolatedListeners inside{.port = port, .proxy = options.IsolatedListener(port), .route = std::nullopt};
  if (inside.proxy && options.IsolatedRoute) inside.route = options.IsolatedRoute();
  return inside;
}

}  // namespace tarnwick::session
