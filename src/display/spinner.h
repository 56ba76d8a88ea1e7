#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "common/joining_thread.h"
#include "common/stop_token.h"

namespace tarnwick::display {

/// Whether a spinner may be drawn: standard error is a terminal whose TERM is known and
/// not "dumb" (a terminal that cannot erase a line).
bool spinnerWanted(bool stderrIsTerminal, std::string_view term);

/// One frame of the spinner: "⠋ Connecting to US · 3s", cut to fit columns (0: no limit).
std::string spinnerLine(std::size_t frame, std::string_view label, std::chrono::seconds elapsed,
                        std::size_t columns);

/// A one-line spinner on standard error while the object lives: what is waited for and the
/// time spent so far, redrawn on a thread of its own. Any other output of this package erases
/// it first (the next frame draws it again below); the destructor stops and joins the thread
/// and erases the line. Shown only when spinnerWanted() for this process's standard error.
class Spinner {
 public:
  explicit Spinner(std::string label);
  /// Tests: shown whatever standard error is, through the package's sink.
  Spinner(std::string label, bool shown);
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  /// True when the spinner is drawn (its thread runs).
  [[nodiscard]] bool shown() const { return thread_.joinable(); }

 private:
  void spin(const StopToken& stop) const;

  std::string label_;
  std::chrono::steady_clock::time_point started_;
  JoiningThread thread_;
};

/// Runs call with a Spinner labelled label, and returns what it returns.
template <class Call>
auto whileWaiting(std::string label, Call&& call) {
  const Spinner spinner(std::move(label));
  return std::forward<Call>(call)();
}

}  // namespace tarnwick::display
