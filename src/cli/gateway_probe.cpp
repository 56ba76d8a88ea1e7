/*
 * Tests whether a "host:port" endpoint accepts TCP connections, and runs a background thread that
 * repeats that test at a fixed period. canConnect resolves the endpoint and tries each address in
 * turn with a non-blocking connect bounded by a timeout. GatewayProbe's thread waits one period,
 * probes, and after consecutive failures calls its callback and exits; the destructor sets
 * stopping_ under the mutex and wakes the thread, so a pending wait ends early.
 */
#include "cli/gateway_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tarnwick::cli {
namespace {

constexpr int kFailuresToLose = 2;

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

bool connectOne(const addrinfo& addr, std::chrono::milliseconds timeout) {
  const int fd = ::socket(addr.ai_family, addr.ai_socktype, addr.ai_protocol);
  if (fd < 0) return false;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // The non-blocking connect returns at once; any error other than EINPROGRESS counts as a failure
  // without waiting.
  bool open = ::connect(fd, addr.ai_addr, addr.ai_addrlen) == 0;
  if (!open && errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    // poll returning 1 only means the socket became writable; SO_ERROR tells whether the
    // connection succeeded or was refused.
    open = ::poll(&waiting, 1, static_cast<int>(timeout.count())) == 1 &&
           ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  ::close(fd);
  return open;
}

}  // namespace

bool canConnect(const std::string& endpoint, std::chrono::milliseconds timeout) {
  // Splitting at the last colon turns "[::1]:8080" into host "[::1]" and port "8080" before the
  // brackets are stripped.
  const auto colon = endpoint.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = endpoint.substr(0, colon);
  const std::string port = endpoint.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  const std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  for (const addrinfo* addr = found; addr != nullptr; addr = addr->ai_next) {
    if (connectOne(*addr, timeout)) return true;
  }
  return false;
}

GatewayProbe::GatewayProbe(std::string endpoint, std::chrono::milliseconds every, std::function<void()> onLost)
    : endpoint_(std::move(endpoint)), every_(every), onLost_(std::move(onLost)) {
  thread_ = std::thread([this] { run(); });
}

GatewayProbe::~GatewayProbe() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void GatewayProbe::run() {
  int failures = 0;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // Returns only once stopping_ is set; a timeout falls through to a probe, so the first probe
      // comes one period after start.
      if (wake_.wait_for(lock, every_, [this] { return stopping_; })) return;
    }
    // The period also bounds each address's connect, so with several addresses one probe can take
    // longer than a period.
    failures = canConnect(endpoint_, every_) ? 0 : failures + 1;
    // onLost_ runs on the probe thread; returning afterwards ends the loop, so the destructor's
    // join still completes.
    if (failures >= kFailuresToLose) {
      onLost_();
      return;
    }
  }
}

}  // namespace tarnwick::cli
