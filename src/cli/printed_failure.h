#pragma once

#include "common/error.h"
#include "display/display.h"

namespace tarnwick::cli {

/// Prints a failed check's text as one "✗ " line and returns the failure marked shown, so
/// that the top level does not print it again; a success passes unchanged.
inline Status printedFailure(Status status) {
  if (!status) {
    display::Error("{}", status.error().text());
    return tl::unexpected(status.error().shown());
  }
  return status;
}

}  // namespace tarnwick::cli
