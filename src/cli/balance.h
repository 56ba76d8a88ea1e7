#pragma once

#include <string>

#include "cli/command_tree.h"
#include "common/error.h"

namespace tarnwick::cli {

/// Flags of `balance`.
struct BalanceOptions {
  std::string format = "human";  ///< --format: human or json
};

/// Shows the account's credit and the price per gigabyte of each IP type.
Status runBalance(const BalanceOptions& options);

/// Registers `balance` on the root command.
void addBalanceCommand(CommandTree& tree);

}  // namespace tarnwick::cli
