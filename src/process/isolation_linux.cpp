// Isolation on Linux: user, network and mount namespaces made by a short-lived child,
// held here by their descriptors, and joined by every child that needs them.
#if defined(__linux__)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "process/isolation.h"
#include "process/namespace_setup.h"

namespace tarnwick::process {
namespace {

// Read only to make the set-up fail as a kernel that refuses user namespaces does.
constexpr const char* kRefuseForTests = "TARNWICK_TEST_REFUSE_ISOLATION";

Error outcomeError(const setup::Outcome& outcome) {
  return Error(
      std::string(setup::stepText(outcome.failed)) + ": " + std::generic_category().message(outcome.error),
      std::error_code(outcome.error, std::generic_category()));
}

void closeAll(setup::Outcome& outcome) {
  for (int i = 0; i < outcome.count; ++i) ::close(outcome.fds[i]);
  outcome.count = 0;
}

// Runs `work` in a forked child (which makes async-signal-safe calls only: the parent
// has threads) and gives back what it hands over. `work` must not allocate.
template <class Work>
Result<setup::Outcome> inChild(Work work) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    return fail(Error("socketpair: " + std::generic_category().message(errno)));
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    setup::sendOutcome(ends[1], work());
    ::_exit(0);
  }
  const int forkError = errno;
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    return fail(Error("fork: " + std::generic_category().message(forkError)));
  }
  setup::Outcome outcome = setup::receiveOutcome(ends[0]);
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return outcome;
}

}  // namespace

bool Isolation::Available() {
  return true;
}

Result<Isolation> Isolation::Create() {
  setup::Plan plan;
  std::snprintf(plan.uidMap, sizeof plan.uidMap, "%u %u 1\n", ::geteuid(), ::geteuid());
  std::snprintf(plan.gidMap, sizeof plan.gidMap, "%u %u 1\n", ::getegid(), ::getegid());
  const char* refuse = std::getenv(kRefuseForTests);
  plan.forceFailure = refuse != nullptr && *refuse != '\0';

  Result<setup::Outcome> outcome = inChild([&plan] { return setup::prepareNamespaces(plan); });
  if (!outcome) return fail(outcome.error());
  if (outcome->error != 0 || outcome->count < 3) {
    closeAll(*outcome);
    return fail(outcomeError(*outcome));
  }
  Isolation isolation;
  isolation.user_ = UniqueFd(outcome->fds[setup::kUserNamespace]);
  isolation.network_ = UniqueFd(outcome->fds[setup::kNetworkNamespace]);
  isolation.mounts_ = UniqueFd(outcome->fds[setup::kMountNamespace]);
  for (int i = 3; i < outcome->count; ++i) ::close(outcome->fds[i]);
  return isolation;
}

Result<UniqueFd> Isolation::listen(int port) const {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int user = user_.get();
  const int network = network_.get();
  Result<setup::Outcome> outcome = inChild([&address, user, network] {
    setup::Outcome result;
    if ((result.error = setup::joinNetwork(user, network)) != 0) {
      result.failed = setup::Step::Join;
      return result;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
      result.failed = setup::Step::Listen;
      result.error = errno;
      return result;
    }
    result.fds[0] = fd;
    result.count = 1;
    return result;
  });
  if (!outcome) return fail(outcome.error());
  if (outcome->error != 0 || outcome->count < 1) {
    closeAll(*outcome);
    return fail(outcomeError(*outcome));
  }
  for (int i = 1; i < outcome->count; ++i) ::close(outcome->fds[i]);
  return UniqueFd(outcome->fds[0]);
}

Result<redirect::NamespaceListeners> Isolation::route() const {
  return redirect::SetUpRedirectIn(user_.get(), network_.get());
}

int Isolation::enterFromChild(const char* workingDirectory) const noexcept {
  if (int error = setup::joinNetwork(user_.get(), network_.get()); error != 0) return error;
  // Joining a mount namespace moves to its root: the directory is looked up again inside.
  if (::setns(mounts_.get(), CLONE_NEWNS) != 0) return errno;
  return ::chdir(workingDirectory) == 0 ? 0 : errno;
}

}  // namespace tarnwick::process

#endif
