/*
 * Builds a network cut off from the host inside a forked child, then hands the result back to the
 * parent. prepareNamespaces runs the set-up steps in a fixed order and records the first failing
 * step and its errno in an Outcome. On success it also opens descriptors of the three new
 * namespaces. sendOutcome passes that Outcome over a unix socket, with the descriptors as
 * SCM_RIGHTS, and receiveOutcome rebuilds it on the other side. joinNetwork lets a process enter
 * the user and network namespaces through those descriptors.
 */
#if defined(__linux__)

#include "process/namespace_setup.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnwick::process::setup {
namespace {

// Host daemons that glibc asks for names over a unix socket, which a network namespace
// does not cut: systemd-resolved (the nss "resolve" module) and nscd. With their
// directories covered, a lookup falls back to DNS, which has no route.
constexpr const char* kNameServiceDirs[] = {"/run/systemd/resolve", "/run/nscd", "/var/run/nscd"};

// Gives 0 when one write takes the whole text, otherwise the errno of the failing call; the
// descriptor is closed either way.
int writeFile(const char* path, const char* text) noexcept {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const ssize_t length = static_cast<ssize_t>(std::strlen(text));
  const int error = ::write(fd, text, static_cast<std::size_t>(length)) == length ? 0 : errno;
  ::close(fd);
  return error;
}

// With forceFailure set it gives EPERM before any unshare, as a refusing kernel would, so the
// failure path runs without leaving the host's namespaces.
int unshareNamespaces(const Plan& plan) noexcept {
  if (plan.forceFailure) return EPERM;
  return ::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) == 0 ? 0 : errno;
}

// Only the user's own ids, mapped to themselves: files keep their owner and the command
// gains nothing. setgroups must be denied before an unprivileged gid_map is accepted.
int mapUser(const Plan& plan) noexcept {
  // ENOENT is tolerated because a kernel without /proc/self/setgroups accepts the gid_map without
  // that step.
  if (int error = writeFile("/proc/self/setgroups", "deny"); error != 0 && error != ENOENT) return error;
  if (int error = writeFile("/proc/self/uid_map", plan.uidMap); error != 0) return error;
  return writeFile("/proc/self/gid_map", plan.gidMap);
}

int bringUpLoopback() noexcept {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  struct ifreq request {};
  // Copying at most IFNAMSIZ - 1 bytes keeps the last byte of the zeroed name as its terminator.
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first, so setting IFF_UP keeps every other flag the interface
  // already has.
  int error = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 ? 0 : errno;
  if (error == 0) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    error = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0 ? 0 : errno;
  }
  ::close(fd);
  return error;
}

// Mounts made here must never reach the host's namespace.
int makeMountsPrivate() noexcept {
  // MS_REC applies the change to every mount below /, not only to the root mount.
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : errno;
}

int hideNameServices() noexcept {
  for (const char* dir : kNameServiceDirs) {
    struct stat info {};
    // A path that is absent or is not a directory is skipped, so a host without these daemons
    // passes this step.
    if (::stat(dir, &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    // An empty tmpfs laid over the directory hides its sockets; the options keep it tiny and allow
    // no executables, devices or setuid files.
    if (::mount("tarnwick", dir, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=4k") != 0)
      return errno;
  }
  return 0;
}

// In the order of kUserNamespace, kNetworkNamespace and kMountNamespace.
constexpr const char* kNamespaceFiles[] = {"/proc/self/ns/user", "/proc/self/ns/net", "/proc/self/ns/mnt"};

// Appends in kNamespaceFiles order, so indexes 0, 1 and 2 match kUserNamespace, kNetworkNamespace
// and kMountNamespace. On a failed open, the descriptors already opened stay counted in outcome
// and are still sent back.
int openHandles(Outcome& outcome) noexcept {
  for (const char* path : kNamespaceFiles) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    outcome.fds[outcome.count++] = fd;
  }
  return 0;
}

// Records the step and errno only for a nonzero error, so success leaves failed at None and error
// at 0.
bool failed(Outcome& outcome, Step step, int error) noexcept {
  if (error == 0) return false;
  outcome.failed = step;
  outcome.error = error;
  return true;
}

}  // namespace

// The fallback after the switch covers a value outside the enum, such as a step number received
// over the socket.
const char* stepText(Step step) {
  switch (step) {
    case Step::None:
      return "starting the set-up";
    case Step::Unshare:
      return "creating the user and network namespaces";
    case Step::MapUser:
      return "mapping the user's own ids";
    case Step::Loopback:
      return "bringing up the loopback interface";
    case Step::PrivateMounts:
      return "making the mounts private";
    case Step::HideNameServices:
      return "hiding the host's name services";
    case Step::OpenHandles:
      return "opening the namespaces";
    case Step::Listen:
      return "listening inside the isolated network";
  }
  return "setting up";
}

// Every later step works inside the namespaces that Unshare creates. The handles are opened last,
// so they name the namespaces in their finished state.
Outcome prepareNamespaces(const Plan& plan) noexcept {
  Outcome outcome;
  if (failed(outcome, Step::Unshare, unshareNamespaces(plan))) return outcome;
  if (failed(outcome, Step::MapUser, mapUser(plan))) return outcome;
  if (failed(outcome, Step::Loopback, bringUpLoopback())) return outcome;
  if (failed(outcome, Step::PrivateMounts, makeMountsPrivate())) return outcome;
  if (failed(outcome, Step::HideNameServices, hideNameServices())) return outcome;
  if (failed(outcome, Step::OpenHandles, openHandles(outcome))) return outcome;
  return outcome;
}

// The user namespace is entered first because it owns the network namespace and grants the
// capabilities needed to enter it.
int joinNetwork(int userNamespace, int networkNamespace) noexcept {
  if (::setns(userNamespace, CLONE_NEWUSER) != 0) return errno;
  if (::setns(networkNamespace, CLONE_NEWNET) != 0) return errno;
  return 0;
}

namespace {

struct Message {
  int step;
  int error;
};

// The union aligns the byte buffer as a cmsghdr for CMSG_FIRSTHDR and leaves room for
// kMaxHandedBack descriptors.
union ControlBuffer {
  char bytes[CMSG_SPACE(sizeof(int) * kMaxHandedBack)];
  struct cmsghdr align;
};

}  // namespace

void sendOutcome(int socket, const Outcome& outcome) noexcept {
  Message message{static_cast<int>(outcome.failed), outcome.error};
  struct iovec data {
    &message, sizeof message
  };
  struct msghdr header {};
  header.msg_iov = &data;
  header.msg_iovlen = 1;
  ControlBuffer control{};
  // With no descriptors, the message carries only the step and errno and no control data.
  if (outcome.count > 0) {
    header.msg_control = control.bytes;
    header.msg_controllen = CMSG_SPACE(sizeof(int) * static_cast<std::size_t>(outcome.count));
    struct cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int) * static_cast<std::size_t>(outcome.count));
    std::memcpy(CMSG_DATA(rights), outcome.fds, sizeof(int) * static_cast<std::size_t>(outcome.count));
  }
  // Retries only on EINTR; after any other failure the receiver gets no full Message and reports
  // EPIPE.
  while (::sendmsg(socket, &header, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

Outcome receiveOutcome(int socket) {
  // Preset to None and EPIPE, which is the result when the peer closes without sending.
  Message message{static_cast<int>(Step::None), EPIPE};
  struct iovec data {
    &message, sizeof message
  };
  struct msghdr header {};
  header.msg_iov = &data;
  header.msg_iovlen = 1;
  ControlBuffer control{};
  header.msg_control = control.bytes;
  header.msg_controllen = sizeof control.bytes;
  ssize_t n = 0;
  // MSG_CMSG_CLOEXEC marks the received descriptors close-on-exec as they arrive, so no exec that
  // happens afterwards inherits them.
  while ((n = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  Outcome outcome;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&header); n > 0 && c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // The count comes from the payload length: three 4-byte descriptors give cmsg_len -
    // CMSG_LEN(0) = 12, so count is 3.
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      // Descriptors beyond kMaxHandedBack are closed here rather than left open.
      if (outcome.count < kMaxHandedBack) {
        outcome.fds[outcome.count++] = fd;
      } else {
        ::close(fd);
      }
    }
  }
  // A short or empty read replaces the message with None and EPIPE, while any descriptors that did
  // arrive stay in outcome.
  if (n != static_cast<ssize_t>(sizeof message)) message = {static_cast<int>(Step::None), EPIPE};
  outcome.failed = static_cast<Step>(message.step);
  outcome.error = message.error;
  return outcome;
}

}  // namespace tarnwick::process::setup

#endif
