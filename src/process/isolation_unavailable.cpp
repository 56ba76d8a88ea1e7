// Systems other than Linux and macOS: nothing to isolate a command with.
#if !defined(__linux__) && !defined(__APPLE__)

#include <cerrno>

#include "process/isolation.h"

namespace tarnwick::process {

// The helper holds nothing, since no isolation is ever set up on these systems.
struct Isolation::Helper {};

Isolation::Isolation() = default;
Isolation::Isolation(Isolation&&) noexcept = default;
Isolation& Isolation::operator=(Isolation&&) noexcept = default;
Isolation::~Isolation() = default;

bool Isolation::Available() {
  return false;
}

// Create always fails and Available gives false, so isolation is never set up here; listen and
// route fail the same way.
Result<Isolation> Isolation::Create() {
  return fail("not available on this system");
}

bool Isolation::TakesPortsLater() {
  return false;
}

// The command runs with its path and arguments passed through unchanged, without any confinement.
Isolation::Launch Isolation::launch(std::string path, std::vector<std::string> args) const {
  return {std::move(path), std::move(args)};
}

Result<UniqueFd> Isolation::listen(int) const {
  return fail("not available on this system");
}

Result<redirect::NamespaceListeners> Isolation::route() const {
  return fail("not available on this system");
}

void Isolation::routeAhead() const {}

void Isolation::endHelper() const {}

// ENOSYS tells the child that entering isolation is unsupported; nothing is changed.
int Isolation::enterFromChild(const char*) const noexcept {
  return ENOSYS;
}

}  // namespace tarnwick::process

#endif
