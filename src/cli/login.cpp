#include "cli/login.h"

namespace tarnwick::cli {

Status runLogin(const LoginOptions& /*options*/) {
  return fail("not implemented yet");
}

// ---- command registration ----

void addLoginCommand(CommandTree& tree) {
  LoginOptions& options = tree.hold<LoginOptions>();
  CLI::App& command =
      tree.add(tree.root(),
               {
                   .use = "login",
                   .shortHelp = "Log in with your email",
                   .longHelp = "Sends a one-time code to your email. Enter the code to authenticate.\n"
                               "\n"
                               "Interactive (for humans):\n"
                               "  tarnwick login\n"
                               "\n"
                               "Direct (for agents and scripts):\n"
                               "  tarnwick login --email you@example.com --request-code\n"
                               "  tarnwick login --email you@example.com --verify-code 123456\n"
                               "\n"
                               "After login, use tarnwick reveal-key to get the stored API key.",
               },
               [&options](const std::vector<std::string>&) { return runLogin(options); });
  addStringFlag(command, "--email", options.email, "Email address (non-interactive mode)");
  addBoolFlag(command, "--request-code", options.requestCode,
              "Request a verification code (non-interactive)");
  addStringFlag(command, "--verify-code", options.verifyCode, "Verify with this code (non-interactive)");
}

}  // namespace tarnwick::cli
