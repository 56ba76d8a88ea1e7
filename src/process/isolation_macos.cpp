// macOS: no namespaces, but the system's sandbox (Seatbelt), which sandbox-exec
// applies to a command and everything it starts, and which nothing inside can loosen.
#if defined(__APPLE__)

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "process/isolation.h"
#include "process/seatbelt_profile.h"

namespace tarnwick::process {
namespace {
constexpr const char* kSandboxExec = "/usr/bin/sandbox-exec";
}

/// The ports the commands may reach, fixed once one of them has started.
struct Isolation::Helper {
  std::mutex mu;
  std::vector<int> ports;  // guarded by mu
  bool started = false;    // guarded by mu
};

Isolation::Isolation() : helper_(std::make_unique<Helper>()) {}
Isolation::Isolation(Isolation&&) noexcept = default;
Isolation& Isolation::operator=(Isolation&&) noexcept = default;
Isolation::~Isolation() = default;

bool Isolation::Available() {
  return ::access(kSandboxExec, X_OK) == 0;
}

bool Isolation::TakesPortsLater() {
  return false;
}

Result<Isolation> Isolation::Create() {
  if (!Available()) return fail(std::string(kSandboxExec) + " is missing");
  return Isolation();
}

Result<UniqueFd> Isolation::listen(int port) const {
  std::lock_guard lock(helper_->mu);
  const bool known = std::find(helper_->ports.begin(), helper_->ports.end(), port) != helper_->ports.end();
  if (helper_->started && !known) {
    return fail("the sandbox of the running commands cannot reach 127.0.0.1:" + std::to_string(port));
  }
  if (!known) helper_->ports.push_back(port);
  return UniqueFd();
}

Result<redirect::NamespaceListeners> Isolation::route() const {
  return fail("macOS redirects no connection for a program without root");
}

void Isolation::routeAhead() const {}

void Isolation::endHelper() const {}

Isolation::Launch Isolation::launch(std::string path, std::vector<std::string> args) const {
  std::lock_guard lock(helper_->mu);
  helper_->started = true;
  Launch confined{kSandboxExec, {"sandbox-exec", "-p", seatbeltProfile(isolatedNetwork(helper_->ports)), path}};
  if (!args.empty()) confined.args.insert(confined.args.end(), args.begin() + 1, args.end());
  return confined;
}

int Isolation::enterFromChild(const char* /*workingDirectory*/) const noexcept {
  return 0;  // sandbox-exec confines it; it starts where the caller is
}

}  // namespace tarnwick::process

#endif
