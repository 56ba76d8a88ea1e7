#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/proxy_rotation.h"
#include "common/error.h"
#include "common/unique_fd.h"

namespace tarnwick::cli {

/// Where the headless proxy with process id `pid` takes rotation requests:
/// "proxy-<pid>.sock" in the configuration directory (owner-only, like the registry).
Result<std::filesystem::path> rotateSocketPath(int pid);

/// The headless proxy's end of `proxy rotate`: a unix socket of mode 0600 in the
/// configuration directory, private to the user and with no TCP port. Each connection
/// sends "rotate" (or "rotate " and a route name) and a line feed and gets one line back,
/// the rotation's report as JSON.
/// Every request is answered on a thread of its own, so that one arriving during a
/// rotation hears at once that it is busy.
class RotateServer {
 public:
  /// Rotates the route named (the proxy's own for "").
  using Rotate = std::function<RotationReport(const std::string& route)>;

  /// Listens on `path`, replacing a socket file a dead process of the same pid left there.
  static Result<std::unique_ptr<RotateServer>> Listen(const std::filesystem::path& path, Rotate rotate);
  /// Calls Stop.
  ~RotateServer();
  RotateServer(const RotateServer&) = delete;
  RotateServer& operator=(const RotateServer&) = delete;

  /// Stops taking requests, waits for the answers under way and removes the socket file.
  void Stop();

 private:
  struct Answering {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  RotateServer(std::filesystem::path path, int listener, int wakeRead, int wakeWrite, Rotate rotate);
  void acceptLoop();
  void answer(int connection);
  void joinFinished(bool all);

  const std::filesystem::path path_;
  UniqueFd listener_;
  UniqueFd wakeRead_;
  UniqueFd wakeWrite_;
  const Rotate rotate_;
  std::mutex mu_;  // guards answering_
  std::vector<Answering> answering_;
  std::thread acceptor_;
  bool stopped_ = false;
};

/// The asking end: one rotation of the proxy listening on `path` (of the route named
/// `route`, or its own for ""), and its report.
Result<RotationReport> askToRotate(const std::filesystem::path& path, const std::string& route = "");

}  // namespace tarnwick::cli
