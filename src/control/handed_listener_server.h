#pragma once

#include <httplib.h>

namespace tarnwick::control {

/// A cpp-httplib server that serves a listening socket handed to it (one opened inside an
/// isolated network) instead of binding one itself.
class HandedListenerServer : public httplib::Server {
 public:
  /// Serves `listener` until `stop`; takes it over (closed by `stop`). Blocks like
  /// `listen_after_bind`.
  bool serveHanded(int listener) {
    svr_sock_ = listener;
    return listen_after_bind();
  }
};

}  // namespace tarnwick::control
