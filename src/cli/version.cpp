/*
 * Works out the program's version text from build settings and compares version texts by three
 * numeric pieces.
 */
#include "cli/version.h"

#include <charconv>

#include "build_info.h"

namespace tarnwick::cli {

std::string cleanVersion(std::string_view version) {
  if (version.starts_with('v')) version.remove_prefix(1);
  // For example, "v1.4.0-3-gabc" gives "1.4.0"; a text with no "-" keeps everything after the
  // optional "v".
  return std::string(version.substr(0, version.find('-')));
}

std::string versionFrom(std::string_view buildVersion, std::string_view moduleVersion) {
  std::string version = cleanVersion(buildVersion);
  if (version != "dev") return version;
  // These module versions carry no real release number, so the build stays "dev"; any other one is
  // cleaned, e.g. "v2.1.0-rc1" gives "2.1.0".
  if (moduleVersion.empty() || moduleVersion == "(devel)" || moduleVersion.starts_with("v0.0.0-")) return "dev";
  return cleanVersion(moduleVersion);
}

namespace {

int decimalOrZero(std::string_view piece) {
  int value = 0;
  const char* end = piece.data() + piece.size();
  auto [ptr, ec] = std::from_chars(piece.data(), end, value);
  return (ec == std::errc() && ptr == end && !piece.empty()) ? value : 0;
}

}  // namespace

std::array<int, 3> parseSemver(std::string_view version) {
  const std::string clean = cleanVersion(version);
  std::string_view rest = clean;
  std::array<int, 3> numbers{0, 0, 0};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // The third piece keeps any further dots, and so is no integer.
    const std::size_t dot = i + 1 < numbers.size() ? rest.find('.') : std::string_view::npos;
    numbers[i] = decimalOrZero(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return numbers;
}

int compareVersions(std::string_view a, std::string_view b) {
  const std::array<int, 3> x = parseSemver(a);
  const std::array<int, 3> y = parseSemver(b);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Pieces compare as numbers, so "1.10.0" is newer than "1.9.0".
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

std::string Version() {
  // Computed once on first call; later calls return copies of the same text.
  static const std::string version = versionFrom(build::kBuildVersion, build::kModuleVersion);
  return version;
}

}  // namespace tarnwick::cli
