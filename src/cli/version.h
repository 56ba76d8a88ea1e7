#pragma once

#include <array>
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

/// Major, minor and patch of a version text after cleanVersion; a missing piece
/// or one that is not a decimal integer counts as 0 ("2.x.1" gives 2, 0, 1).
std::array<int, 3> parseSemver(std::string_view version);

/// -1, 0 or 1 as version a is older than, equal to or newer than b.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace tarnwick::cli
