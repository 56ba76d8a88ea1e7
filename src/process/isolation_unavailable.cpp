// Systems other than Linux: no namespaces to isolate a command in.
#if !defined(__linux__)

#include <cerrno>

#include "process/isolation.h"

namespace tarnwick::process {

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

int Isolation::enterFromChild(const char*) const noexcept {
  return ENOSYS;
}

}  // namespace tarnwick::process

#endif
