/*
 * Captures the display's output through a sink to check each message kind's text, and that every
 * line and the session summary is one write. It also checks the TrueColor escapes and that profile
 * detection follows whether standard output is a terminal.
 */
#include "display/display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace tarnwick::display {
namespace {

// Captures what the display writes, one entry per write.
class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetColorProfile(ColorProfile::Plain);
    // The sink records each write as its own entry, so a line split over two writes would show as
    // two entries.
    SetSink([this](std::string_view text) { writes.emplace_back(text); });
  }
  void TearDown() override {
    // Clearing the sink and re-detecting the profile stops later tests from writing into this
    // fixture's vector.
    SetSink({});
    SetColorProfile(detectProfile());
  }

  std::vector<std::string> writes;
};

TEST_F(DisplayTest, EachPlainLineIsOneWrite) {
  Success("connected to {} in {}s", "US", 3);
  Error("{}", "cannot parse config: line 1");
  Warn("low balance: {:.2f}", 0.5);
  Info("port {}", 41900);
  // The value is printed as given, so its braces are not read as format fields.
  Label("Country", "DE {}");
  Dim("hint {}", 1);
  Blank();
  const std::vector<std::string> want = {
      "✓ connected to US in 3s\n",
      "✗ cannot parse config: line 1\n",
      "⚠ low balance: 0.50\n",
      "  port 41900\n",
      "  Country: DE {}\n",
      "  hint 1\n",
      "\n",
  };
  EXPECT_EQ(writes, want);
  EXPECT_EQ(Bold("x"), "x");
}

TEST_F(DisplayTest, TrueColorStyles) {
  SetColorProfile(ColorProfile::TrueColor);
  Success("ok");
  Label("IP", "1.2.3.4");
  Dim("d");
  EXPECT_EQ(writes.at(0), "\x1b[38;2;0;204;102m✓\x1b[0m ok\n");
  EXPECT_EQ(writes.at(1), "  \x1b[1;38;2;0;204;255mIP:\x1b[0m 1.2.3.4\n");
  EXPECT_EQ(writes.at(2), "  \x1b[38;2;102;102;102md\x1b[0m\n");
  EXPECT_EQ(Bold("b"), "\x1b[1mb\x1b[0m");
}

TEST_F(DisplayTest, SessionSummaryBlock) {
  // 3725 seconds reads as 1h 2m 5s and 1536 bytes rounds to 2 KB. The 12.345 balance is cut to
  // 12.34 rather than rounded.
  SessionSummary("Disconnected.", 3725, 1536, 0.0042, 12.345);
  ASSERT_EQ(writes.size(), 1u);
  const std::string want =
      "\n✓ Disconnected.\n\n"
      "  Session:\n"
      "  Duration: 1h 2m 5s\n"
      "  Data used: 2 KB\n"
      "  Cost: $0.0042\n"
      "  Balance: $12.34\n\n";
  EXPECT_EQ(writes[0], want);

  std::string body = "before\n";
  // WriteSessionSummary appends the same block to a string or a stream and leaves earlier content
  // in place.
  WriteSessionSummary(body, "Disconnected.", 3725, 1536, 0.0042, 12.345);
  EXPECT_EQ(body, "before\n" + want);
  std::ostringstream stream;
  WriteSessionSummary(stream, "Disconnected.", 3725, 1536, 0.0042, 12.345);
  EXPECT_EQ(stream.str(), want);
}

// Sets an environment variable, or unsets it for a null value. On destruction it puts back the old
// value, or unsets the variable when the old value is empty.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_.empty() ? ::unsetenv(name_) : ::setenv(name_, old_.c_str(), 1); }

 private:
  const char* name_;
  std::string old_;
};

// Points standard output at another descriptor for the life of the object.
class ScopedStdout {
 public:
  explicit ScopedStdout(int fd) : saved_(::dup(STDOUT_FILENO)) { ::dup2(fd, STDOUT_FILENO); }
  ~ScopedStdout() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(DetectProfile, FollowsStandardOutput) {
  // Fixes TERM to a 256-colour terminal and clears NO_COLOR and COLORTERM, so only whether stdout
  // is a terminal changes the profile.
  ScopedEnv term("TERM", "xterm-256color"), noColor("NO_COLOR", nullptr), colorTerm("COLORTERM", nullptr);

  // Opens a pseudo-terminal pair so standard output can point at a real terminal device.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  const int file = ::open("/dev/null", O_WRONLY);
  {
    ScopedStdout redirect(terminal);
    EXPECT_EQ(detectProfile(), ColorProfile::Ansi256);
  }
  {
    // /dev/null is not a terminal, so the same environment yields Plain.
    ScopedStdout redirect(file);
    EXPECT_EQ(detectProfile(), ColorProfile::Plain);
  }
  ::close(file);
  ::close(terminal);
  ::close(master);
}

}  // namespace
}  // namespace tarnwick::display
