#pragma once

#include <string>

#include "cli/command_tree.h"
#include "common/error.h"

namespace tarnwick::cli {

/// Flags of `login`.
struct LoginOptions {
  std::string email;         ///< --email
  bool requestCode = false;  ///< --request-code
  std::string verifyCode;    ///< --verify-code
};

/// Logs in with an e-mail one-time code, interactively or in two direct steps.
Status runLogin(const LoginOptions& options);

/// Registers `login` on the root command.
void addLoginCommand(CommandTree& tree);

}  // namespace tarnwick::cli
