#include "display/spinner.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "common/joining_thread.h"
#include "common/stop_token.h"
#include "common/stoppable_condition.h"
#include "common/utf8.h"
#include "display/display.h"

namespace tarnwick::display {
namespace {

constexpr std::array<std::string_view, 10> kFrames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
// Short waits finish before the first frame, so that quick answers never flash a line.
constexpr std::chrono::milliseconds kGrace{200};
constexpr std::chrono::milliseconds kFramePeriod{100};

// The first characters of text that fit in columns - 1 (the last column stays free, so
// that no terminal wraps the line before it is erased).
std::string cutToColumns(const std::string& text, std::size_t columns) {
  if (columns == 0 || utf8::runeCount(text) < columns) return text;
  std::string cut;
  std::string_view rest = text;
  for (std::size_t n = 0; n + 1 < columns && !rest.empty(); ++n) {
    const utf8::Rune rune = utf8::decode(rest);
    cut.append(rest.substr(0, rune.width));
    rest.remove_prefix(rune.width);
  }
  return cut;
}

std::size_t stderrColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// Sleeps for period unless stop is requested first; false when it was.
bool sleepUnlessStopped(const StopToken& stop, std::chrono::milliseconds period) {
  std::mutex mu;
  StoppableCondition woken;
  std::unique_lock lock(mu);
  woken.wait_for(lock, stop, period, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

bool spinnerWanted(bool stderrIsTerminal, std::string_view term) {
  return stderrIsTerminal && !term.empty() && term != "dumb";
}

std::string spinnerLine(std::size_t frame, std::string_view label, std::chrono::seconds elapsed,
                        std::size_t columns) {
  std::string text(label);
  text += " · ";
  text += FormatDuration(elapsed.count());
  std::string line = Render(theme().label, kFrames[frame % kFrames.size()]);
  line += ' ';
  line += cutToColumns(text, columns > 2 ? columns - 2 : columns);
  return line;
}

Spinner::Spinner(std::string label)
    : Spinner(std::move(label), [] {
        const char* term = std::getenv("TERM");
        return spinnerWanted(::isatty(STDERR_FILENO) == 1, term != nullptr ? term : "");
      }()) {}

Spinner::Spinner(std::string label, bool shown)
    : label_(std::move(label)), started_(std::chrono::steady_clock::now()) {
  if (!shown) return;
  // The thread takes no signal: those stay with the threads that handle them.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    thread_ = JoiningThread([this](const StopToken& stop) { spin(stop); });
  } catch (const std::system_error&) {
    // No thread to spare: the wait goes on without a spinner.
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

Spinner::~Spinner() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
  detail::clearTransient();
}

void Spinner::spin(const StopToken& stop) const {
  if (!sleepUnlessStopped(stop, kGrace)) return;
  for (std::size_t frame = 0;; ++frame) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_);
    try {
      detail::showTransient(spinnerLine(frame, label_, elapsed, stderrColumns()));
    } catch (const std::exception&) {
      return;  // out of memory: the wait goes on without a spinner
    }
    if (!sleepUnlessStopped(stop, kFramePeriod)) return;
  }
}

}  // namespace tarnwick::display
