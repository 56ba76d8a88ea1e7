/*
 * Keeps the client version text behind one mutex, so start-up can set it while other threads read
 * copies; it starts as "dev".
 */
#include "api/client_version.h"

#include <mutex>

namespace tarnwick::api {
namespace {

std::mutex versionMu;
std::string& versionText() {
  static std::string version = "dev";
  return version;
}

}  // namespace

std::string ClientVersion() {
  std::lock_guard lock(versionMu);
  return versionText();
}

void SetClientVersion(std::string version) {
  std::lock_guard lock(versionMu);
  versionText() = std::move(version);
}

}  // namespace tarnwick::api
