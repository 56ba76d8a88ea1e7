/*
 * Turns the --max-bytes and --max-spend texts into Caps, leaving each cap unset when its flag was
 * absent and returning the first parse error met.
 */
#include "cli/session_cap.h"

#include <utility>

namespace tarnwick::cli {

Result<Caps> parseCaps(const CapFlags& flags) {
  Caps caps;
  if (flags.maxBytes) {
    Result<ByteSize> size = parseByteSize(*flags.maxBytes);
    if (!size) return fail(size.error());
    caps.maxBytes = std::move(*size);
  }
  // --max-bytes is checked first, so when both are bad only its error comes back.
  if (flags.maxSpend) {
    Result<double> usd = parseUSD(*flags.maxSpend);
    if (!usd) return fail(usd.error());
    caps.maxSpendUSD = *usd;
  }
  return caps;
}

void addCapFlags(CLI::App& command, CapFlags& flags) {
  addOptionalStringFlag(command, "--max-bytes", flags.maxBytes,
                        "Stop once the session has carried this much data (500MB, 2GiB, bytes)");
  addOptionalStringFlag(command, "--max-spend", flags.maxSpend,
                        "Stop once the session has cost this many US dollars (0.50)");
}

}  // namespace tarnwick::cli
