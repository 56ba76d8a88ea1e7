#pragma once

#include <string>

#include "cli/command_tree.h"
#include "common/error.h"
#include "config/config.h"

namespace tarnwick::cli {

/// Flags of `login`.
struct LoginOptions {
  std::string email;         ///< --email
  bool requestCode = false;  ///< --request-code
  std::string verifyCode;    ///< --verify-code
};

/// Logs in with an e-mail one-time code, interactively or in two direct steps.
Status runLogin(const LoginOptions& options);

/// Asks the service to e-mail a one-time code to --email.
Status runLoginRequestCode(const LoginOptions& options, const config::Config& config);
/// Verifies --verify-code for --email with a new key, which is then stored.
Status runLoginVerifyCode(const LoginOptions& options, const config::Config& config);
/// Asks for the e-mail address and the code on standard input, then logs in.
Status runLoginInteractive(const config::Config& config);

/// Registers `login` on the root command.
void addLoginCommand(CommandTree& tree);

}  // namespace tarnwick::cli
