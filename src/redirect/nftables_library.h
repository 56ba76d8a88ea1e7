#pragma once

// libnftables, loaded when the routing is first set up rather than linked:
// the program then starts without it and its six dependencies, and runs where
// it is not installed, where only the routing is refused.
#if defined(__linux__)

#include <nftables/libnftables.h>

#include "common/error.h"

namespace tarnwick::redirect {

/// The entry points of libnftables that the routing uses.
struct NftablesLibrary {
  decltype(&nft_ctx_new) ctxNew = nullptr;
  decltype(&nft_ctx_free) ctxFree = nullptr;
  decltype(&nft_ctx_buffer_output) bufferOutput = nullptr;
  decltype(&nft_ctx_buffer_error) bufferError = nullptr;
  decltype(&nft_ctx_get_error_buffer) errorBuffer = nullptr;
  decltype(&nft_run_cmd_from_buffer) runCommands = nullptr;
};

/// The system's libnftables ("libnftables.so.1"), loaded on the first call and
/// kept for the life of the process; an error naming the library when it is
/// missing or lacks an entry point.
Result<const NftablesLibrary*> Nftables();

/// Loads the library `soname` (never unloaded). Nftables() uses it once.
Result<NftablesLibrary> LoadNftablesLibrary(const char* soname);

}  // namespace tarnwick::redirect

#endif
