#include "process/sandbox_ports.h"

#include <gtest/gtest.h>

#include <vector>

#include "process/seatbelt_profile.h"

namespace tarnwick::process {
namespace {

using Ports = std::vector<int>;

TEST(SandboxPorts, GathersPortsUntilACommandStartsThenTakesNoNewOne) {
  SandboxPorts ports;
  EXPECT_TRUE(ports.add(4000));
  EXPECT_TRUE(ports.add(8080));
  EXPECT_TRUE(ports.add(4000));
  EXPECT_EQ(ports.start(), (Ports{4000, 8080}));

  // The running command's profile cannot grow: a new port is refused, a known one is not.
  Status late = ports.add(9090);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "the sandbox of the running commands cannot reach 127.0.0.1:9090");
  EXPECT_TRUE(ports.add(8080));
  EXPECT_EQ(ports.start(), (Ports{4000, 8080}));
}

TEST(SeatbeltCommand, RunsTheProgramUnderTheProfileWithItsArguments) {
  using Words = std::vector<std::string>;
  const struct {
    std::string path;
    Words args;
    Words command;
  } cases[] = {
      {"/usr/bin/curl",
       {"curl", "-s", "https://a"},
       {"sandbox-exec", "-p", "(P)", "/usr/bin/curl", "-s", "https://a"}},
      // The program's own arguments may look like sandbox-exec's: they come after its path.
      {"./tool", {"tool", "-p", "-f"}, {"sandbox-exec", "-p", "(P)", "./tool", "-p", "-f"}},
      {"/bin/true", {}, {"sandbox-exec", "-p", "(P)", "/bin/true"}},
  };
  for (const auto& c : cases) EXPECT_EQ(seatbeltCommand("(P)", c.path, c.args), c.command) << c.path;
}

}  // namespace
}  // namespace tarnwick::process
