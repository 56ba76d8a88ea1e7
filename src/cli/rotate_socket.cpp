/*
 * Carries `proxy rotate` over a unix socket: the proxy's RotateServer listens and the command's
 * askToRotate asks. Listen binds the socket, makes it owner-only, and creates a pipe that the
 * constructor's accept thread polls beside the listener. Each accepted connection is answered on
 * its own thread, which reads one request line, calls the rotate callback and writes back the
 * encoded report. Finished threads are joined as new connections arrive. Stop wakes the accept
 * thread through the pipe, joins it and every answering thread, then removes the socket file.
 */
#include "cli/rotate_socket.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "common/wait_ready.h"
#include "config/directory.h"
#include "session/info.h"

namespace tarnwick::cli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kRequest = "rotate\n";
// Bounds a request or answer line, so a peer that never sends a line feed cannot make the reader
// grow without end.
constexpr std::size_t kLongestLine = 4096;
// A client that connects and says nothing is dropped after this.
constexpr auto kRequestLimit = 5s;
// A rotation asks the service (up to 15 s) and may look for the exit IP (up to 45 s).
constexpr auto kAnswerLimit = 120s;

#ifdef MSG_NOSIGNAL
// With MSG_NOSIGNAL, a send to a closed peer fails with EPIPE instead of raising SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SIGPIPE is ignored or blocked where this runs
#endif

std::string errnoText() {
  return std::strerror(errno);
}

Result<sockaddr_un> unixAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // sun_path must also hold the terminating NUL, hence the >= check and the copy of size + 1
  // bytes.
  if (text.size() >= sizeof address.sun_path) return fail("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

int unixSocket() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Close-on-exec keeps the socket out of processes the proxy starts. SO_NOSIGPIPE covers SIGPIPE
  // on systems without MSG_NOSIGNAL.
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
  int one = 1;
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  return fd;
}

/// One line (without its line feed) read before `deadline`; fails on the end of the stream.
Result<std::string> readLine(int fd, Clock::time_point deadline) {
  std::string line;
  char buffer[512];
  // Reads until a line feed has arrived; bytes after the first line feed are dropped. Every wait
  // shares one deadline, so a slowly trickling peer still times out at it.
  while (line.find('\n') == std::string::npos) {
    if (line.size() > kLongestLine) return fail("line too long");
    if (!waitReady(fd, POLLIN, deadline)) return fail("no answer in time");
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errnoText());
    if (n == 0) return fail("connection closed");
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), kSendFlags);
    if (n < 0 && errno == EINTR) continue;
    // A send of 0 bytes is taken as failure, so the loop cannot spin.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<std::filesystem::path> rotateSocketPath(int pid) {
  Result<std::filesystem::path> dir = config::Dir();
  if (!dir) return fail(dir.error());
  return *dir / session::rotateSocketNameFor(pid);
}

Result<std::unique_ptr<RotateServer>> RotateServer::Listen(const std::filesystem::path& path, Rotate rotate) {
  Result<sockaddr_un> address = unixAddress(path);
  if (!address) return fail(address.error());
  const int listener = unixSocket();
  if (listener < 0) return fail("socket: " + errnoText());
  // The error text, with errno, is built before close and unlink run, since those may change
  // errno.
  const auto failed = [&](const std::string& step) -> Error {
    Error error(step + " " + path.string() + ": " + errnoText());
    ::close(listener);
    ::unlink(path.c_str());
    return error;
  };
  ::unlink(path.c_str());  // a leftover of a dead process with this pid
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return tl::unexpected(failed("bind"));
  }
  // The directory is the owner's alone already; the socket says so too.
  if (::chmod(path.c_str(), 0600) != 0) return tl::unexpected(failed("chmod"));
  if (::listen(listener, 8) != 0) return tl::unexpected(failed("listen"));
  // A client gone between poll and accept must not block the loop in accept.
  ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
  int wake[2];
  // The wake pipe is how Stop ends the accept thread's poll, which otherwise waits with no limit.
  if (::pipe(wake) != 0) return tl::unexpected(failed("pipe for"));
  for (int fd : wake) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // The constructor is private, so Listen creates the object with new.
  return std::unique_ptr<RotateServer>(new RotateServer(path, listener, wake[0], wake[1], std::move(rotate)));
}

RotateServer::RotateServer(std::filesystem::path path, int listener, int wakeRead, int wakeWrite,
                           Rotate rotate)
    : path_(std::move(path)),
      listener_(listener),
      wakeRead_(wakeRead),
      wakeWrite_(wakeWrite),
      rotate_(std::move(rotate)) {
  // Started in the body, after every member the loop reads has been initialised.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

RotateServer::~RotateServer() {
  Stop();
}

void RotateServer::Stop() {
  {
    std::lock_guard lock(mu_);
    // stopped_ makes Stop run once, whether it is called directly or from the destructor.
    if (stopped_) return;
    stopped_ = true;
  }
  const char wake = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeWrite_.get(), &wake, 1);
  // The accept thread is joined before the answering threads, so no thread can be added after
  // joinFinished(true) collects them. The socket file is removed last.
  if (acceptor_.joinable()) acceptor_.join();
  joinFinished(true);
  ::unlink(path_.c_str());
}

void RotateServer::acceptLoop() {
  for (;;) {
    pollfd entries[2] = {{listener_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    const int ready = ::poll(entries, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // Only the wake pipe ends the loop, or a poll error other than EINTR.
    if (ready < 0 || (entries[1].revents & POLLIN) != 0) return;
    const int connection = ::accept(listener_.get(), nullptr, nullptr);
    // A failed accept, such as a client that left between poll and accept on the non-blocking
    // listener, is skipped.
    if (connection < 0) continue;
    ::fcntl(connection, F_SETFD, FD_CLOEXEC);
    ::fcntl(connection, F_SETFL, ::fcntl(connection, F_GETFL) & ~O_NONBLOCK);  // inherited on some systems
    // Answers already done are joined at each new connection, so answering_ holds mostly running
    // threads.
    joinFinished(false);
    // The flag is shared between the thread and its entry, so joinFinished can tell that an answer
    // is done without touching the thread.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mu_);
    answering_.push_back({std::thread([this, connection, done] {
                            answer(connection);
                            *done = true;
                          }),
                          done});
  }
}

void RotateServer::answer(int connection) {
  // Owning the descriptor closes it on every return, including when no answer is sent.
  const UniqueFd owned(connection);
  Result<std::string> request = readLine(connection, Clock::now() + kRequestLimit);
  if (!request) return;
  constexpr std::string_view kRouteRequest = "rotate ";
  // Exactly "rotate" asks for the proxy's own route, and "rotate NAME" for route NAME. Anything
  // else, including "rotate " with no name, is closed without an answer, which the asker reads as
  // a closed connection.
  if (*request + "\n" == kRequest) {
    (void)sendAll(connection, encodeRotationReport(rotate_("")));
  } else if (request->starts_with(kRouteRequest) && request->size() > kRouteRequest.size()) {
    (void)sendAll(connection, encodeRotationReport(rotate_(request->substr(kRouteRequest.size()))));
  }
}

void RotateServer::joinFinished(bool all) {
  // Finished threads are moved out under the lock and joined after it, so mu_ is never held while
  // waiting on a thread. With all set, every thread is taken, finished or not.
  std::vector<Answering> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = answering_.begin(); it != answering_.end();) {
      if (all || it->done->load()) {
        finished.push_back(std::move(*it));
        it = answering_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Answering& each : finished) each.thread.join();
}

Result<RotationReport> askToRotate(const std::filesystem::path& path, const std::string& route) {
  Result<sockaddr_un> address = unixAddress(path);
  if (!address) return fail(address.error());
  const UniqueFd fd(unixSocket());
  if (fd.get() < 0) return fail("socket: " + errnoText());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return fail("connect " + path.string() + ": " + errnoText());
  }
  // Builds the request in the form answer accepts: "rotate\n" for the proxy's own route, or
  // "rotate NAME\n".
  const std::string request = route.empty() ? std::string(kRequest) : "rotate " + route + "\n";
  if (!sendAll(fd.get(), request)) return fail("send: " + errnoText());
  // A timeout, a closed connection or an over-long line all fail as "no answer from the proxy"; a
  // line that arrives is then decoded, and may still be rejected.
  Result<std::string> line = readLine(fd.get(), Clock::now() + kAnswerLimit);
  if (!line) return fail(line.error().wrap("no answer from the proxy"));
  return decodeRotationReport(*line);
}

}  // namespace tarnwick::cli
