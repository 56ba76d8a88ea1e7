// macOS: no namespaces, but the system's sandbox (Seatbelt), which sandbox-exec
// applies to a command and everything it starts, and which nothing inside can loosen.
#if defined(__APPLE__)

#include <unistd.h>

#include "process/isolation.h"
#include "process/sandbox_ports.h"
#include "process/seatbelt_profile.h"

namespace tarnwick::process {
namespace {
constexpr const char* kSandboxExec = "/usr/bin/sandbox-exec";
}

struct Isolation::Helper {
  SandboxPorts ports;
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
  if (Status added = helper_->ports.add(port); !added) return fail(added.error());
  return UniqueFd();
}

Result<redirect::NamespaceListeners> Isolation::route() const {
  return fail("macOS redirects no connection for a program without root");
}

void Isolation::routeAhead() const {}

void Isolation::endHelper() const {}

Isolation::Launch Isolation::launch(std::string path, std::vector<std::string> args) const {
  const std::string profile = seatbeltProfile(isolatedNetwork(helper_->ports.start()));
  return {kSandboxExec, seatbeltCommand(profile, path, args)};
}

int Isolation::enterFromChild(const char* /*workingDirectory*/) const noexcept {
  return 0;  // sandbox-exec confines it; it starts where the caller is
}

}  // namespace tarnwick::process

#endif
