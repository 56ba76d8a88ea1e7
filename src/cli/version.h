#pragma once

#include <string>
#include <string_view>

namespace tarnwick::cli {

/// The program's version text: the build version, or for a development build
/// the version recorded from the checkout, or "dev".
std::string Version();

/// Drops one leading "v" and everything from the first "-" on.
std::string cleanVersion(std::string_view version);

/// Version() as decided from the given build settings.
std::string versionFrom(std::string_view buildVersion, std::string_view moduleVersion);

}  // namespace tarnwick::cli
