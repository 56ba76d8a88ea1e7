#include "process/inherited_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tarnwick::process {

// /dev/fd lists the process's descriptors on Linux and macOS alike. The listing's own
// descriptor shows up in it too; it is closed by the time the caller looks.
std::set<int> openDescriptors() {
  std::set<int> fds;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/fd", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int fd = std::stoi(name);
    if (fd > STDERR_FILENO) fds.insert(fd);
  }
  std::erase_if(fds, [](int fd) { return ::fcntl(fd, F_GETFD) < 0; });
  return fds;
}

InheritedDescriptors InheritedDescriptors::Snapshot() {
  InheritedDescriptors snapshot;
  snapshot.fds_ = openDescriptors();
  return snapshot;
}

void InheritedDescriptors::closeOthersOnExec() const {
  for (int fd : openDescriptors()) {
    if (fds_.contains(fd)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace tarnwick::process
