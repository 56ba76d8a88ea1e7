/*
 * Prints the login hint as an error line and returns a plain "not authenticated" Error for callers
 * to fail with.
 */
#include "cli/not_authenticated.h"

#include "display/display.h"

namespace tarnwick::cli {

Error notAuthenticated() {
  display::Error("Not authenticated. Run `tarnwick login` or use `--api-key`.");
  return Error("not authenticated");
}

}  // namespace tarnwick::cli
