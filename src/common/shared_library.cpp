/*
 * Loads shared libraries with every symbol resolved at load and kept local, and looks functions up
 * with dlsym, reporting dlerror's reason on failure.
 */
#include "common/shared_library.h"

#include <dlfcn.h>

#include <string>

namespace tarnwick {

Result<void*> openSharedLibrary(const char* name) {
  void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) return library;
  const char* why = ::dlerror();
  return fail(std::string("cannot load ") + name + " (" + (why != nullptr ? why : "not found") + ")");
}

void* functionIn(void* library, const char* name) {
  return ::dlsym(library, name);
}

}  // namespace tarnwick
