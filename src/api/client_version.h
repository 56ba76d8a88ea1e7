#pragma once

#include <string>

namespace tarnwick::api {

/// The version every request's User-Agent carries ("tarnwick-cli/<version>");
/// "dev" until start-up sets it.
std::string ClientVersion();

/// Sets ClientVersion; called once at start-up, before any request.
void SetClientVersion(std::string version);

}  // namespace tarnwick::api
