#pragma once

#include <string>

namespace tarnwick::cli {

/// The persistent flags, accepted by every command.
struct RootOptions {
  std::string apiKey;             ///< --api-key
  bool skipVersionCheck = false;  ///< --skip-version-check
};

/// The persistent flags of the command line being run (defaults before parsing).
const RootOptions& persistentFlags();

/// The same flags, for the command tree to bind its options to.
RootOptions& persistentFlagsToParse();

}  // namespace tarnwick::cli
