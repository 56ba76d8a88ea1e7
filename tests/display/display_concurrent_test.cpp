/*
 * Redirects standard error into a pipe and has eight threads write 200 lines each through Success
 * and Label. Every line read back must start with one of the two expected heads and end with the
 * full payload. This shows each line goes out as a single write.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"

namespace tarnwick::display {
namespace {

// Lines written from many threads at once must arrive whole: each is one write.
TEST(DisplayConcurrent, LinesFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 8, kLines = 200;
  const std::string payload(300, 'x');
  SetColorProfile(ColorProfile::TrueColor);
  const std::string successHead = theme().successMark + " ";
  const std::string labelHead = "  \x1b[1;38;2;0;204;255mthread:\x1b[0m ";

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // Keeps the real standard error so it can be restored once the writers finish.
  const int savedStderr = ::dup(STDERR_FILENO);
  ::dup2(pipeFds[1], STDERR_FILENO);
  ::close(pipeFds[1]);

  std::string received;
  // The reader drains the pipe while the writers run, so no writer blocks on a full pipe buffer.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
      received.append(buffer, static_cast<size_t>(n));
  });

  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        if (i % 2) {
          Success("{} {}", t, payload);
        } else {
          Label("thread", std::to_string(t) + " " + payload);
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  ::dup2(savedStderr, STDERR_FILENO);  // closes the pipe's last write end
  ::close(savedStderr);
  reader.join();
  ::close(pipeFds[0]);
  // Restores the detected profile, undoing the TrueColor set for this test.
  SetColorProfile(detectProfile());

  std::istringstream lines(received);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const bool whole =
        line.ends_with(" " + payload) && (line.starts_with(successHead) || line.starts_with(labelHead));
    ASSERT_TRUE(whole) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace tarnwick::display
