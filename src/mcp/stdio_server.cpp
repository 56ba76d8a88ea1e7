/*
 * Runs the line-based MCP loop. One poll watches the input and a Waker pipe. Input chunks go
 * through a LineReader to the Dispatcher, and each reply is written back at once. The loop stops
 * on end of input, a failed write, or a stop the owner's hooks report, and each of these has its
 * own LoopEnd.
 */
#include "mcp/stdio_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "display/display.h"
#include "mcp/line_reader.h"

namespace tarnwick::mcp {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// The loop covers partial writes and retries after EINTR. A zero or failed write reports failure.
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Waker::Waker() {
  // If the pipe fails, both ends stay -1. poll ignores a negative descriptor, so the loop then
  // watches only its input.
  if (::pipe(fds_) != 0) {
    fds_[0] = fds_[1] = -1;
    return;
  }
  // Non-blocking ends keep wake from stalling on a full pipe and let drain stop once the pipe is
  // empty. FD_CLOEXEC keeps child processes from inheriting them.
  for (int fd : fds_) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

Waker::~Waker() {
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

void Waker::wake() noexcept {
  const char byte = 1;
  // A full pipe already holds a wake-up.
  if (fds_[1] >= 0) (void)!::write(fds_[1], &byte, 1);
}

void Waker::drain() noexcept {
  std::array<char, 64> sink{};
  // Reads until the pipe returns nothing, so many wakes fold into one pass of the loop.
  while (fds_[0] >= 0 && ::read(fds_[0], sink.data(), sink.size()) > 0) {
  }
}

LoopEnd serveLines(int in, int out, Dispatcher& dispatcher, Waker& waker, const LoopHooks& hooks) {
  LineReader reader(kMaxMessageBytes);
  bool outputFailed = false;
  const auto answer = [&](const std::string& line) {
    // After the first failed write, later answers are skipped, and keepGoing stops feeding lines.
    if (!outputFailed) outputFailed = !writeAll(out, line + "\n");
  };
  const auto onLine = [&](std::string_view line) {
    if (std::optional<std::string> reply = dispatcher.handleLine(line)) answer(*reply);
  };
  const auto onOversized = [&] {
    display::Warn("Dropped a message longer than {} bytes.", kMaxMessageBytes);
    answer(Dispatcher::answerOversized());
  };
  // stopRequested is called without a null check, unlike onWake, so the owner must set it.
  const auto keepGoing = [&] { return !outputFailed && !hooks.stopRequested(); };

  std::string chunk(kReadChunk, '\0');
  while (true) {
    std::array<pollfd, 2> fds{pollfd{in, POLLIN, 0}, pollfd{waker.fd(), POLLIN, 0}};
    // A poll error other than EINTR ends the loop as if the input had closed.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return LoopEnd::InputClosed;
    }
    // Wake-ups are handled before input, so a stop takes effect even while input is waiting.
    if (fds[1].revents != 0) {
      waker.drain();
      if (hooks.onWake) hooks.onWake();
      if (hooks.stopRequested()) return LoopEnd::Stopped;
    }
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(in, chunk.data(), chunk.size());
    // EAGAIN covers input that is non-blocking and had nothing ready.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      if (reader.partial()) display::Warn("Input ended inside a message; it was not handled.");
      return LoopEnd::InputClosed;
    }
    // The reader keeps any unfinished line between reads, so a message may span several chunks.
    reader.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)), onLine, onOversized, keepGoing);
    if (outputFailed) return LoopEnd::OutputClosed;
    if (hooks.stopRequested()) return LoopEnd::Stopped;
  }
}

}  // namespace tarnwick::mcp
