#pragma once

#include <string>
#include <string_view>

namespace tarnwick::proxy {

/// The gateway credentials for a token: standard padded Base64 of "_:"
/// followed by the token (user name "_", the token as password).
std::string gatewayCredentials(std::string_view token);

}  // namespace tarnwick::proxy
