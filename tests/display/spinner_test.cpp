/*
 * Tests the spinner: spinnerWanted decides whether to draw at all, spinnerLine builds one frame's
 * text, and a live Spinner writes its frames through the package's sink. Capture swaps that sink
 * for a recorder, so the tests can read back every write in order. They check that a frame is
 * always erased before any other output and again when the spinner ends. Tests that set a colour
 * profile put back the detected one, since the profile is shared by all tests.
 */
#include "display/spinner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"

namespace tarnwick::display {
namespace {

using std::chrono::seconds;

// A carriage return followed by the erase-to-end-of-line sequence; written alone, it clears the
// spinner's line.
constexpr std::string_view kErase = "\r\x1b[K";

// Only a terminal whose TERM is neither dumb nor empty gets a spinner; a non-terminal gets none
// whatever TERM says.
TEST(Spinner, ShownOnlyOnATerminalThatCanEraseALine) {
  struct Case {
    bool terminal;
    const char* term;
    bool wanted;
  };
  const Case cases[] = {
      {true, "xterm-256color", true}, {true, "screen", true}, {true, "dumb", false}, {true, "", false},
      {false, "xterm", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spinnerWanted(c.terminal, c.term), c.wanted) << c.terminal << " " << c.term;
  }
}

TEST(Spinner, LineNamesTheWaitAndItsTime) {
  SetColorProfile(ColorProfile::Plain);
  struct Case {
    std::size_t frame;
    seconds elapsed;
    std::size_t columns;
    const char* line;
  };
  // Frame 11 draws the glyph of frame 1, and 65 seconds reads as 1m 5s. A width of 0, or one wider
  // than the line, leaves the line whole, while 12 columns keep 11 characters.
  const Case cases[] = {
      {0, seconds(0), 0, "⠋ Connecting to US · 0s"},
      {1, seconds(3), 80, "⠙ Connecting to US · 3s"},
      {11, seconds(65), 0, "⠙ Connecting to US · 1m 5s"},
      // Cut to one column less than the terminal's width, counted in characters.
      {0, seconds(3), 12, "⠋ Connectin"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spinnerLine(c.frame, "Connecting to US", c.elapsed, c.columns), c.line) << c.line;
  }
  SetColorProfile(ColorProfile::TrueColor);
  // Only the glyph is wrapped in a bold colour escape and a reset; the label and the time stay
  // plain.
  EXPECT_EQ(spinnerLine(0, "Waiting", seconds(1), 0), "\x1b[1;38;2;0;204;255m⠋\x1b[0m Waiting · 1s");
  SetColorProfile(detectProfile());
}

// What the package wrote, write by write, from any thread.
class Capture {
 public:
  // The lock is needed because writes may arrive from several threads at once.
  Capture() {
    SetSink([this](std::string_view text) {
      const std::scoped_lock lock(mu_);
      writes_.emplace_back(text);
    });
  }
  // Clears the sink so that no later write reaches the lambda, which holds this pointer, after the
  // capture is gone.
  ~Capture() { SetSink({}); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<std::string> writes() const {
    const std::scoped_lock lock(mu_);
    return writes_;
  }
  std::size_t frames() const {
    std::size_t n = 0;
    for (const std::string& w : writes()) n += isFrame(w) ? 1 : 0;
    return n;
  }
  // Waits (without a time limit worth asserting on) until the spinner has drawn more frames.
  void waitForFrames(std::size_t atLeast) const {
    for (int i = 0; i < 2000 && frames() < atLeast; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An ASSERT here returns only from this helper; the calling test records the failure and goes
    // on.
    ASSERT_GE(frames(), atLeast);
  }
  // The bare erase also starts with a carriage return and ends with the erase sequence, so it is
  // excluded by value.
  static bool isFrame(const std::string& w) {
    return w.starts_with("\r") && w.ends_with("\x1b[K") && w != kErase;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> writes_;
};

// After a frame, the only writes allowed are another frame or the erasing of the line.
void expectFramesErasedBeforeOutput(const std::vector<std::string>& writes) {
  // Written as i + 1 < size so that an empty list cannot wrap around; the callers check the last
  // write themselves.
  for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
    if (Capture::isFrame(writes[i])) {
      EXPECT_TRUE(Capture::isFrame(writes[i + 1]) || writes[i + 1] == kErase) << i << ": " << writes[i + 1];
    }
  }
}

TEST(Spinner, ErasedBeforeOtherOutputAndWhenItEnds) {
  SetColorProfile(ColorProfile::Plain);
  Capture capture;
  {
    Spinner spinner("Checking balance", true);
    ASSERT_TRUE(spinner.shown());
    capture.waitForFrames(1);
    // Output while a frame is on screen: the spinner must erase its line first.
    Info("a line in between");
    const std::size_t before = capture.frames();
    capture.waitForFrames(before + 1);  // drawn again below the line
  }
  const std::vector<std::string> writes = capture.writes();
  ASSERT_GE(writes.size(), 4U);
  EXPECT_TRUE(writes.front().starts_with("\r⠋ Checking balance · 0s")) << writes.front();
  EXPECT_EQ(writes.back(), kErase);
  expectFramesErasedBeforeOutput(writes);
  // Info indents by two spaces and ends the line in one write, and no redraw repeats it.
  EXPECT_EQ(std::count(writes.begin(), writes.end(), "  a line in between\n"), 1);
  SetColorProfile(detectProfile());
}

// When not shown, the sink sees nothing at all, not even an erase.
TEST(Spinner, NotShownWritesNothing) {
  Capture capture;
  {
    Spinner spinner("Checking balance", false);
    EXPECT_FALSE(spinner.shown());
  }
  EXPECT_TRUE(capture.writes().empty());
}

// Lines written from several threads while the spinner draws never land on its line.
TEST(SpinnerConcurrent, LinesFromManyThreadsAreNeverMixedWithTheSpinner) {
  SetColorProfile(ColorProfile::Plain);
  Capture capture;
  {
    Spinner spinner("Connecting to US", true);
    // Waits for a first frame so that the writer threads run while the spinner is drawing.
    capture.waitForFrames(1);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([t] {
        for (int i = 0; i < 50; ++i) {
          Info("thread {} line {}", t, i);
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
    }
    for (std::thread& w : writers) w.join();
  }
  const std::vector<std::string> writes = capture.writes();
  expectFramesErasedBeforeOutput(writes);
  // The erase at the spinner's end must come after its last frame.
  EXPECT_FALSE(Capture::isFrame(writes.back())) << "a frame left on the screen";
  SetColorProfile(detectProfile());
}

}  // namespace
}  // namespace tarnwick::display
