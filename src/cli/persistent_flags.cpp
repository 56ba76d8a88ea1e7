/*
 * A single function-local static RootOptions backs both accessors: the tree writes through the
 * mutable one, and commands read the const view.
 */
#include "cli/persistent_flags.h"

namespace tarnwick::cli {

RootOptions& persistentFlagsToParse() {
  static RootOptions options;
  return options;
}

const RootOptions& persistentFlags() {
  return persistentFlagsToParse();
}

}  // namespace tarnwick::cli
