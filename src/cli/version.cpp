#include "cli/version.h"

#include "build_info.h"

namespace tarnwick::cli {

std::string cleanVersion(std::string_view version) {
  if (version.starts_with('v')) version.remove_prefix(1);
  return std::string(version.substr(0, version.find('-')));
}

std::string versionFrom(std::string_view buildVersion, std::string_view moduleVersion) {
  std::string version = cleanVersion(buildVersion);
  if (version != "dev") return version;
  if (moduleVersion.empty() || moduleVersion == "(devel)" || moduleVersion.starts_with("v0.0.0-")) return "dev";
  return cleanVersion(moduleVersion);
}

std::string Version() {
  static const std::string version = versionFrom(build::kBuildVersion, build::kModuleVersion);
  return version;
}

}  // namespace tarnwick::cli
