#if defined(__linux__)

#include "redirect/nftables_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <string>

namespace tarnwick::redirect {
namespace {

constexpr const char* kSoname = "libnftables.so.1";

std::string loaderError(const char* fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? text : fallback;
}

template <class Function>
bool resolve(void* handle, const char* name, Function& out) {
  out = reinterpret_cast<Function>(::dlsym(handle, name));
  return out != nullptr;
}

}  // namespace

Result<NftablesLibrary> LoadNftablesLibrary(const char* soname) {
  // Kept open for good: its constructors and the context's state live in it.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    return fail(fmt::format("nftables: cannot load {} ({})", soname, loaderError("not found")));
  NftablesLibrary lib;
  const bool complete = resolve(handle, "nft_ctx_new", lib.ctxNew) && resolve(handle, "nft_ctx_free", lib.ctxFree) &&
                        resolve(handle, "nft_ctx_buffer_output", lib.bufferOutput) &&
                        resolve(handle, "nft_ctx_buffer_error", lib.bufferError) &&
                        resolve(handle, "nft_ctx_get_error_buffer", lib.errorBuffer) &&
                        resolve(handle, "nft_run_cmd_from_buffer", lib.runCommands);
  if (!complete) return fail(fmt::format("nftables: {} is incomplete ({})", soname, loaderError("missing symbol")));
  return lib;
}

Result<const NftablesLibrary*> Nftables() {
  static const Result<NftablesLibrary> loaded = LoadNftablesLibrary(kSoname);
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

}  // namespace tarnwick::redirect

#endif
