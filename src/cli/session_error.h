#pragma once

#include <string_view>

#include "api/client.h"
#include "common/error.h"

namespace tarnwick::cli {

/// Prints, in the user's words, why a session could not be started (a service refusal or
/// a local or network failure) and returns the error. ipType and country are those of the
/// request. A refusal comes back marked shown, as its one line says all there is; a local
/// or network failure does not, so that its cause is printed after the line. After a
/// no-nodes refusal, `client` (when given) is asked for the catalogue: a country that is
/// not in it at all is named an unknown country code.
Error handleSessionError(const Error& error, std::string_view ipType, std::string_view country,
                         const api::Client* client = nullptr);

}  // namespace tarnwick::cli
