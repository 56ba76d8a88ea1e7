#pragma once

#include <string_view>

#include "common/error.h"

namespace tarnwick::cli {

/// Prints, in the user's words, why a session could not be started (a service refusal or
/// a local or network failure) and returns the error unchanged. ipType and country are
/// those of the request.
Error handleSessionError(const Error& error, std::string_view ipType, std::string_view country);

}  // namespace tarnwick::cli
