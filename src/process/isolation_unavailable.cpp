// Systems other than Linux: no namespaces to isolate a command in.
#if !defined(__linux__)

#include <cerrno>

#include "process/isolation.h"

namespace tarnwick::process {

struct Isolation::Helper {};

Isolation::Isolation() = default;
Isolation::Isolation(Isolation&&) noexcept = default;
Isolation& Isolation::operator=(Isolation&&) noexcept = default;
Isolation::~Isolation() = default;

bool Isolation::Available() {
  return false;
}

Result<Isolation> Isolation::Create() {
  return fail("not available on this system");
}

Result<UniqueFd> Isolation::listen(int) const {
  return fail("not available on this system");
}

Result<redirect::NamespaceListeners> Isolation::route() const {
  return fail("not available on this system");
}

void Isolation::routeAhead() const {}

void Isolation::endHelper() const {}

int Isolation::enterFromChild(const char*) const noexcept {
  return ENOSYS;
}

}  // namespace tarnwick::process

#endif
