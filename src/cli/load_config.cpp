/*
 * Loads the configuration through config::Load, then lets ApplyFlag lay the --api-key persistent
 * flag over it; a failed load is returned unchanged.
 */
#include "cli/load_config.h"

#include "cli/persistent_flags.h"

namespace tarnwick::cli {

Result<config::Config> loadConfig() {
  Result<config::Config> loaded = config::Load();
  if (!loaded) return loaded;
  loaded->ApplyFlag(persistentFlags().apiKey);
  return loaded;
}

}  // namespace tarnwick::cli
