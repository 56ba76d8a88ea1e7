// Systems other than Linux have no network namespaces to route inside.
#if !defined(__linux__)

#include "redirect/namespace_redirect.h"

namespace tarnwick::redirect {
namespace {
constexpr const char* kUnavailable = "routing a confined command's connections is only available on Linux";
}

bool NamespaceRedirectSupported() {
  return false;
}

Result<NamespaceListeners> SetUpNamespaceRedirect() {
  return fail(kUnavailable);
}

void SendRedirectReport(int /*socket*/, const Result<NamespaceListeners>& /*result*/) {}

Result<NamespaceListeners> ReceiveRedirectReport(int /*socket*/) {
  return fail(kUnavailable);
}

Result<Destination> OriginalDestination(int /*fd*/) {
  return fail(kUnavailable);
}

}  // namespace tarnwick::redirect

#endif
