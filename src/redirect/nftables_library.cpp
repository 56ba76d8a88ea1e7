/*
 * Loads libnftables at run time and resolves the six entry points the routing calls into a table
 * of function pointers. Nftables() hands out that table, so callers need no link-time dependency
 * on the library.
 */
#if defined(__linux__)

#include "redirect/nftables_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <string>

#include "common/shared_library.h"

namespace tarnwick::redirect {
namespace {

constexpr const char* kSoname = "libnftables.so.1";

std::string loaderError(const char* fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? text : fallback;
}

}  // namespace

Result<NftablesLibrary> LoadNftablesLibrary(const char* soname) {
  Result<void*> library = openSharedLibrary(soname);
  if (!library) return fail(library.error().wrap("nftables"));
  void* handle = *library;
  NftablesLibrary lib;
  // The && chain stops at the first entry point not found, leaving the rest null and the result
  // failed.
  const bool complete = findFunction(handle, "nft_ctx_new", lib.ctxNew) &&
                        findFunction(handle, "nft_ctx_free", lib.ctxFree) &&
                        findFunction(handle, "nft_ctx_buffer_output", lib.bufferOutput) &&
                        findFunction(handle, "nft_ctx_buffer_error", lib.bufferError) &&
                        findFunction(handle, "nft_ctx_get_error_buffer", lib.errorBuffer) &&
                        findFunction(handle, "nft_run_cmd_from_buffer", lib.runCommands);
  if (!complete)
    return fail(fmt::format("nftables: {} is incomplete ({})", soname, loaderError("missing symbol")));
  return lib;
}

Result<const NftablesLibrary*> Nftables() {
  // A function-local static is initialized once, even when first calls race, and a failure is kept
  // too, so a missing library is reported again on each call without another load.
  static const Result<NftablesLibrary> loaded = LoadNftablesLibrary(kSoname);
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

}  // namespace tarnwick::redirect

#endif
