#pragma once

#include "common/error.h"

namespace tarnwick {

/// Opens the shared library `name` for the life of the process (never closed:
/// what it has set up lives in it); "cannot load NAME (why)" when it cannot.
Result<void*> openSharedLibrary(const char* name);

/// The address of the function `name` in `library`, or null when it has none.
void* functionIn(void* library, const char* name);

/// Points `out` at the function `name` of `library`; false when it has none.
template <class Function>
bool findFunction(void* library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(functionIn(library, name));
  return out != nullptr;
}

}  // namespace tarnwick
