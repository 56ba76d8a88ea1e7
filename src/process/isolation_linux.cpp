// Isolation on Linux: user, network and mount namespaces made by a child that
// stays in them as their helper, held here by their descriptors, and joined by
// every child that needs them.
#if defined(__linux__)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "process/isolation.h"
#include "process/namespace_setup.h"

namespace tarnwick::process {
namespace {

// Read only to make the set-up fail as a kernel that refuses user namespaces does.
constexpr const char* kRefuseForTests = "TARNWICK_TEST_REFUSE_ISOLATION";
// Read only to make the routing fail as a kernel without nat in user namespaces does.
constexpr const char* kRefuseRoutingForTests = "TARNWICK_TEST_REFUSE_ROUTING";

bool setForTests(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

Error outcomeError(const setup::Outcome& outcome) {
  return Error(
      std::string(setup::stepText(outcome.failed)) + ": " + std::generic_category().message(outcome.error),
      std::error_code(outcome.error, std::generic_category()));
}

void closeAll(setup::Outcome& outcome) {
  for (int i = 0; i < outcome.count; ++i) ::close(outcome.fds[i]);
  outcome.count = 0;
}

// What the owner asks of the helper; each request has one answer.
enum class Request : int { Listen = 1, Route = 2 };

struct RequestMessage {
  Request kind;
  int port;
};

// A TCP listener on 127.0.0.1:`port` of the namespace the caller is in.
setup::Outcome listenOn(int port) noexcept {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  setup::Outcome result;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    result.failed = setup::Step::Listen;
    result.error = errno;
    if (fd >= 0) ::close(fd);
    return result;
  }
  result.fds[0] = fd;
  result.count = 1;
  return result;
}

// The helper's life after the set-up: it answers requests until its owner
// closes the socket or dies. It keeps no other descriptor of the owner's: one
// held here would stay open after the owner closed it (a pipe would not reach
// its end, a port would stay taken).
//
// The routing allocates (libnftables does), which is sound in a child forked
// from a threaded process only because glibc's allocator re-arms its locks in
// the child; the helper makes no other use of what the owner's threads held.
[[noreturn]] void serveOwner(int socket) noexcept {
  if (socket > 0) (void)::close_range(0, static_cast<unsigned>(socket) - 1, 0);
  (void)::close_range(static_cast<unsigned>(socket) + 1, ~0U, 0);
  for (;;) {
    RequestMessage request{};
    ssize_t got = 0;
    while ((got = ::recv(socket, &request, sizeof request, 0)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof request)) ::_exit(0);
    if (request.kind == Request::Listen) {
      setup::Outcome outcome = listenOn(request.port);
      setup::sendOutcome(socket, outcome);
      closeAll(outcome);
    } else {
      redirect::SendRedirectReport(socket, redirect::SetUpNamespaceRedirect());
    }
  }
}

// The terminal's keys reach the owner's whole process group, and the owner
// handles or ignores them itself (the interactive shell ignores Ctrl+C): they
// must not end or stop the helper behind its back.
void ignoreTerminalSignals() noexcept {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal : {SIGINT, SIGQUIT, SIGTSTP}) (void)::sigaction(signal, &ignore, nullptr);
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// The helper as its owner sees it: one request and its answer at a time,
// except for a routing asked ahead, whose answer is taken before the next.
struct Isolation::Helper {
  Helper(UniqueFd channel, pid_t process) : socket(std::move(channel)), pid(process) {}
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  // Closing the socket ends the helper.
  ~Helper() {
    socket.reset();
    reap(pid);
  }

  void end() {
    std::lock_guard lock(mu);
    socket.reset();
  }

  [[nodiscard]] Status ask(RequestMessage request) const {
    ssize_t sent = 0;
    while ((sent = ::send(socket.get(), &request, sizeof request, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (sent == static_cast<ssize_t>(sizeof request)) return {};
    return fail(Error("the isolated network's helper has ended: " + std::generic_category().message(errno),
                      std::error_code(errno, std::generic_category())));
  }

  void askRouteAhead() {
    if (routeAsked || routed) return;
    if (Status asked = ask({Request::Route, 0}); !asked) {
      routed = fail(asked.error());
    } else {
      routeAsked = true;
    }
  }

  // The answer to a routing asked ahead, which comes before any other.
  void collectRoute() {
    if (!routeAsked) return;
    routed = redirect::ReceiveRedirectReport(socket.get());
    routeAsked = false;
  }

  UniqueFd socket;
  pid_t pid;
  std::mutex mu;
  bool routeAsked = false;
  std::optional<Result<redirect::NamespaceListeners>> routed;
};

Isolation::Isolation() = default;
Isolation::Isolation(Isolation&&) noexcept = default;
Isolation& Isolation::operator=(Isolation&&) noexcept = default;
Isolation::~Isolation() = default;

bool Isolation::Available() {
  return true;
}

bool Isolation::TakesPortsLater() {
  return true;
}

Isolation::Launch Isolation::launch(std::string path, std::vector<std::string> args) const {
  return {std::move(path), std::move(args)};
}

Result<Isolation> Isolation::Create() {
  setup::Plan plan;
  std::snprintf(plan.uidMap, sizeof plan.uidMap, "%u %u 1\n", ::geteuid(), ::geteuid());
  std::snprintf(plan.gidMap, sizeof plan.gidMap, "%u %u 1\n", ::getegid(), ::getegid());
  plan.forceFailure = setForTests(kRefuseForTests);

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    return fail(Error("socketpair: " + std::generic_category().message(errno)));
  }
  // The child makes async-signal-safe calls only until it serves requests: the
  // parent may have threads.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    ignoreTerminalSignals();
    setup::Outcome outcome = setup::prepareNamespaces(plan);
    setup::sendOutcome(ends[1], outcome);
    if (outcome.error != 0) ::_exit(0);
    closeAll(outcome);
    serveOwner(ends[1]);
  }
  const int forkError = errno;
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    return fail(Error("fork: " + std::generic_category().message(forkError)));
  }
  auto helper = std::make_unique<Helper>(UniqueFd(ends[0]), pid);
  setup::Outcome outcome = setup::receiveOutcome(helper->socket.get());
  if (outcome.error != 0 || outcome.count < 3) {
    closeAll(outcome);
    return fail(outcomeError(outcome));
  }
  Isolation isolation;
  isolation.user_ = UniqueFd(outcome.fds[setup::kUserNamespace]);
  isolation.network_ = UniqueFd(outcome.fds[setup::kNetworkNamespace]);
  isolation.mounts_ = UniqueFd(outcome.fds[setup::kMountNamespace]);
  for (int i = 3; i < outcome.count; ++i) ::close(outcome.fds[i]);
  isolation.helper_ = std::move(helper);
  return isolation;
}

Result<UniqueFd> Isolation::listen(int port) const {
  std::lock_guard lock(helper_->mu);
  helper_->collectRoute();
  if (Status asked = helper_->ask({Request::Listen, port}); !asked) return fail(asked.error());
  setup::Outcome outcome = setup::receiveOutcome(helper_->socket.get());
  if (outcome.error != 0 || outcome.count < 1) {
    closeAll(outcome);
    return fail(outcomeError(outcome));
  }
  for (int i = 1; i < outcome.count; ++i) ::close(outcome.fds[i]);
  return UniqueFd(outcome.fds[0]);
}

void Isolation::routeAhead() const {
  if (setForTests(kRefuseRoutingForTests)) return;
  std::lock_guard lock(helper_->mu);
  helper_->askRouteAhead();
}

Result<redirect::NamespaceListeners> Isolation::route() const {
  if (setForTests(kRefuseRoutingForTests)) return fail("nftables: Operation not supported (refused for a test)");
  std::lock_guard lock(helper_->mu);
  helper_->askRouteAhead();
  helper_->collectRoute();
  Result<redirect::NamespaceListeners> listeners = std::move(*helper_->routed);
  helper_->routed.reset();
  return listeners;
}

void Isolation::endHelper() const {
  helper_->end();
}

int Isolation::enterFromChild(const char* workingDirectory) const noexcept {
  if (int error = setup::joinNetwork(user_.get(), network_.get()); error != 0) return error;
  // Joining a mount namespace moves to its root: the directory is looked up again inside.
  if (::setns(mounts_.get(), CLONE_NEWNS) != 0) return errno;
  return ::chdir(workingDirectory) == 0 ? 0 : errno;
}

}  // namespace tarnwick::process

#endif
