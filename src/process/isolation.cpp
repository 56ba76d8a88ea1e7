/*
 * Builds the refusal text for --isolate: a not-available notice where isolation is impossible,
 * otherwise the cause with advice for the platform.
 */
#include "process/isolation.h"

namespace tarnwick::process {

std::string isolationRefusedText(const Error& cause) {
  if (!Isolation::Available())
    return "--isolate is not available on this system (Linux, and macOS with its sandbox-exec); run without it";
#if defined(__APPLE__)
  return "cannot isolate the command (" + cause.text() + "): run without --isolate";
#else
  return "cannot isolate the command (" + cause.text() +
         "): this system does not allow unprivileged user namespaces (a sysctl, AppArmor or a container "
         "forbids them); allow them, or run without --isolate";
#endif
}

}  // namespace tarnwick::process
