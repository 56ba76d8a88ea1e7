#include "cli/version_check.h"

namespace tarnwick::cli {

// The gate itself (cache, service call, refusal) is not written yet: every command passes.
Status rootPreRun(const CLI::App& /*command*/) {
  return {};
}

}  // namespace tarnwick::cli
