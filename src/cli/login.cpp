/*
 * Logs in with an e-mail one-time code. The code is verified together with the hash of a freshly
 * generated key, and the raw key is saved to the configuration only after the service accepts it.
 * runLogin loads the configuration and stops when the stored key still works. It then picks the
 * request step, the verify step or the interactive flow; the interactive flow reads both values
 * from standard input and goes on into the shell. Each failure is printed here before its error is
 * returned.
 */
#include "cli/login.h"

#include <iostream>

#include "api/client.h"
#include "auth/clientkey.h"
#include "cli/load_config.h"
#include "cli/print.h"
#include "cli/version.h"
#include "display/display.h"
#include "display/spinner.h"
#include "shell/driver.h"

namespace tarnwick::cli {
namespace {

api::Client unauthenticatedClient(const config::Config& config) {
  // An empty key, since these calls come before any key exists.
  return api::New(config.APIURL, "");
}

// A refusal is shown in the service's words, anything else as `otherwise`.
Error reportFailure(const Error& error, std::string_view otherwise) {
  // An api::APIError is shown with its UserMessage; any other failure, such as a network error,
  // gets the fixed text. The error itself is returned unchanged.
  if (const auto* refusal = error.as<api::APIError>()) {
    display::Error("{}", refusal->UserMessage());
  } else {
    display::Error("{}", otherwise);
  }
  return error;
}

Status requestCode(const config::Config& config, const std::string& email) {
  const api::Client client = unauthenticatedClient(config);
  Status sent = display::whileWaiting("Sending the code", [&] { return client.SendLoginCode(email); });
  if (!sent) {
    return fail(reportFailure(sent.error(), "Cannot reach Tarnwick. Check your internet connection."));
  }
  return {};
}

// Proves the code with the hash of a new key; only a verified key is stored. Returns the
// configuration as saved.
Result<config::Config> verifyCode(config::Config config, const std::string& email, const std::string& code) {
  // A new raw key is made for each verification. Only its hash and prefix are sent; the raw key
  // stays local.
  Result<std::string> rawKey = auth::GenerateRawKey();
  if (!rawKey) {
    display::Error("Failed to generate API key");
    return fail(rawKey.error());
  }
  const api::Client client = unauthenticatedClient(config);
  Result<api::LoginResponse> verified = display::whileWaiting("Verifying the code", [&] {
    return client.VerifyLoginCode(email, code, auth::HashClientKey(*rawKey), auth::KeyPrefix(*rawKey));
  });
  if (!verified) return fail(reportFailure(verified.error(), "Verification failed. Try again."));

  // config is a by-value copy, so the caller's configuration is untouched when verification or
  // saving fails.
  config.APIKey = std::move(*rawKey);
  // A failed save returns its error even though the service has already verified the code.
  if (Status saved = config::Save(config); !saved) {
    display::Error("Failed to save credentials.");
    return fail(saved.error());
  }
  display::Success("Logged in successfully");
  return config;
}

// One line of standard input without surrounding white space; end of input
// gives whatever was read before it.
std::string readTrimmedLine(std::string_view prompt) {
  printStdout(prompt);
  std::string line;
  std::getline(std::cin, line);
  const auto first = line.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return "";
  const auto last = line.find_last_not_of(" \t\r\n\v\f");
  return line.substr(first, last - first + 1);
}

bool alreadyLoggedIn(const config::Config& config) {
  // With no key, there is nothing to check.
  if (!config.HasAuth()) return false;
  const api::Client client = api::New(config.APIURL, config.APIKey);
  // Any failure of GetAccount counts as not logged in, not only a refused key.
  Result<api::AccountResponse> account =
      display::whileWaiting("Checking the stored key", [&] { return client.GetAccount(); });
  if (!account) return false;  // a key the service no longer takes: log in again
  display::Info("Already logged in as {}", account->Email);
  display::Info("Run `tarnwick logout` first to switch accounts.");
  return true;
}

}  // namespace

Status runLoginRequestCode(const LoginOptions& options, const config::Config& config) {
  // Both direct steps need --email; the missing flag is printed, then returned as an error.
  if (options.email.empty()) {
    display::Error("--email required with --request-code");
    return fail("email required");
  }
  if (Status sent = requestCode(config, options.email); !sent) return sent;
  display::Success("Code sent to {}", options.email);
  return {};
}

Status runLoginVerifyCode(const LoginOptions& options, const config::Config& config) {
  if (options.email.empty()) {
    display::Error("--email required with --verify-code");
    return fail("email required");
  }
  // runLogin routes here only when --verify-code is non-empty.
  Result<config::Config> loggedIn = verifyCode(config, options.email, options.verifyCode);
  if (!loggedIn) return fail(loggedIn.error());
  return {};
}

// A successful login goes straight on into interactive mode.
Status runLoginInteractive(const config::Config& config) {
  const std::string email = readTrimmedLine("  Email: ");
  if (email.empty()) {
    display::Error("Email required.");
    return fail("email required");
  }
  if (Status sent = requestCode(config, email); !sent) return sent;
  const std::string code = readTrimmedLine("  Enter code sent to your email: ");
  if (code.empty()) {
    display::Error("Code required.");
    return fail("code required");
  }
  Result<config::Config> loggedIn = verifyCode(config, email, code);
  if (!loggedIn) return fail(loggedIn.error());
  // The version is set before Run. Run gets the configuration as saved, holding the new key.
  shell::SetVersion(Version());
  return shell::Run(*loggedIn);
}

Status runLogin(const LoginOptions& options) {
  Result<config::Config> config = loadConfig();
  if (!config) return fail(config.error());
  // A stored key the service still accepts ends login successfully, with no prompt.
  if (alreadyLoggedIn(*config)) return {};
  // --request-code takes precedence when both direct flags are given; with neither, login is
  // interactive.
  if (options.requestCode) return runLoginRequestCode(options, *config);
  if (!options.verifyCode.empty()) return runLoginVerifyCode(options, *config);
  return runLoginInteractive(*config);
}

// ---- command registration ----

void addLoginCommand(CommandTree& tree) {
  // The callback captures the held options by reference, so it reads whatever the flags parsed
  // into them.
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
