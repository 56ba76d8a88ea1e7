#pragma once

// The set-up of an isolated network, run inside the child that creates it (Linux only).

#if defined(__linux__)

namespace tarnwick::process::setup {

/// The steps of the set-up, in the order they run.
enum class Step : int {
  None = 0,
  Unshare,
  MapUser,
  Loopback,
  PrivateMounts,
  HideNameServices,
  OpenHandles,
  // Later, for each listener opened in the finished namespaces:
  Listen,
};

/// What the step was doing, for the error text ("creating the namespaces").
const char* stepText(Step step);

/// Everything the set-up needs, prepared before fork: after it nothing allocates.
struct Plan {
  char uidMap[48] = {};       ///< "<uid> <uid> 1\n"
  char gidMap[48] = {};       ///< "<gid> <gid> 1\n"
  bool forceFailure = false;  ///< tests: fail the first step as a refusing kernel would
};

/// The most descriptors a set-up hands back.
inline constexpr int kMaxHandedBack = 8;

/// Descriptors of the namespaces, always the first three handed back.
inline constexpr int kUserNamespace = 0;
inline constexpr int kNetworkNamespace = 1;
inline constexpr int kMountNamespace = 2;

/// What the set-up hands back: the failed step and its errno, or the descriptors.
struct Outcome {
  Step failed = Step::None;
  int error = 0;
  int fds[kMaxHandedBack] = {};
  int count = 0;
};

/// Leaves the host's namespaces and prepares the new ones, one step after the other;
/// stops at the first that fails. Async-signal-safe calls only.
Outcome prepareNamespaces(const Plan& plan) noexcept;

/// Moves the calling single-threaded process into the user and network namespaces
/// whose descriptors are given. Gives 0 or the errno.
int joinNetwork(int userNamespace, int networkNamespace) noexcept;

/// Sends `outcome` (with its descriptors) over the socket; receiving is `receiveOutcome`.
void sendOutcome(int socket, const Outcome& outcome) noexcept;
/// The outcome a child sent, with its descriptors close-on-exec here; a child that
/// died before sending gives the failed step `None` and error EPIPE.
Outcome receiveOutcome(int socket);

}  // namespace tarnwick::process::setup

#endif
