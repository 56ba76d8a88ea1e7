/*
 * Reads, writes and prunes the registry of live sessions kept in the configuration directory.
 * encodeInfo and parseInfo turn an Info record into a JSON object and back; the read helpers leave
 * a field at its default when its key is absent or null, and fail on a value of the wrong type.
 * LoadActiveSessions takes the candidate files from registryPaths, parses each one and keeps only
 * the records whose process isSameProcess confirms. Every other file is deleted, together with the
 * matching rotation socket when the file is the pid's own. Writers and this reader meet only
 * through the names built by sessionFileNameFor and rotateSocketNameFor.
 */
#include "session/info.h"

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "config/directory.h"
#include "config/file_io.h"
#include "session/process_identity.h"

namespace tarnwick::session {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kLegacyFileName = "session.json";

// A missing or null key leaves `field` as it was. A float such as 1.5 fails the integer test
// below.
Status readInt(const Json& object, const char* key, int& field) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_number_integer()) return fail(fmt::format("\"{}\" is not an integer", key));
  // A number past the signed 64-bit range is held unsigned; read as signed it would wrap.
  if (it->is_number_unsigned() && it->get<unsigned long long>() > INT_MAX) {
    return fail(fmt::format("\"{}\" is out of range", key));
  }
  auto value = it->get<long long>();
  // nlohmann stores a non-negative integer as unsigned, so only negatives reach this check signed:
  // -3000000000 fails here, while -1 passes and is judged by the caller.
  if (value < INT_MIN || value > INT_MAX) return fail(fmt::format("\"{}\" is out of range", key));
  field = static_cast<int>(value);
  return {};
}

Status readBool(const Json& object, const char* key, bool& field) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_boolean()) return fail(fmt::format("\"{}\" is not a boolean", key));
  field = it->get<bool>();
  return {};
}

Status readText(const Json& object, const char* key, std::string& field) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return fail(fmt::format("\"{}\" is not a string", key));
  field = it->get<std::string>();
  return {};
}

// "routes": [{"name": ..., "session_id": ...}, ...], or none.
Status readRoutes(const Json& object, std::vector<InfoRoute>& field) {
  auto it = object.find("routes");
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_array()) return fail("\"routes\" is not an array");
  for (const Json& route : *it) {
    if (!route.is_object()) return fail("\"routes\" holds something other than objects");
    InfoRoute read;
    // The error is wrapped with "routes", so a message names the array the bad entry came from.
    if (Status name = readText(route, "name", read.Name); !name) return fail(name.error().wrap("routes"));
    if (Status id = readText(route, "session_id", read.SessionID); !id) return fail(id.error().wrap("routes"));
    field.push_back(std::move(read));
  }
  return {};
}

// "session-42.json" passes. The legacy "session.json" fails because it lacks the hyphen, which is
// why registryPaths adds it separately.
bool isSessionFileName(const std::string& name) {
  return name.size() >= std::string_view("session-.json").size() && name.starts_with("session-") &&
         name.ends_with(".json");
}

/// The registry's paths: "session-*.json" in byte order of the names, then the legacy file.
Result<std::vector<fs::path>> registryPaths(const fs::path& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  // The loop stops at the first error, and that error is reported below as a failure to list the
  // directory.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (isSessionFileName(name)) names.push_back(std::move(name));
  }
  if (ec) return fail(config::pathError("list", dir, ec.value()));
  // The names are sorted as plain strings, so "session-100.json" comes before "session-99.json".
  std::sort(names.begin(), names.end());
  std::vector<fs::path> paths;
  for (const std::string& name : names) paths.push_back(dir / name);
  fs::path legacy = dir / kLegacyFileName;
  // `ec` is clear at this point. If status itself fails, the legacy file is left out without an
  // error.
  if (fs::status(legacy, ec).type() != fs::file_type::not_found && !ec) paths.push_back(legacy);
  return paths;
}

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

std::string encodeInfo(const Info& info) {
  Json object;
  object["pid"] = info.PID;
  object["session_id"] = info.SessionID;
  object["country"] = info.Country;
  object["city"] = info.City;
  object["type"] = info.Type;
  object["exit_ip"] = info.ExitIP;
  object["port"] = info.Port;
  object["start_time"] = info.StartTime;
  if (!info.Mode.empty()) object["mode"] = info.Mode;
  if (!info.ProcStart.empty()) object["proc_start"] = info.ProcStart;
  if (info.Isolated) object["isolated"] = true;
  for (const InfoRoute& route : info.Routes) {
    // Indexing a missing "routes" key creates it as null, and the first push_back makes it an
    // array. With no routes, the key never appears.
    object["routes"].push_back({{"name", route.Name}, {"session_id", route.SessionID}});
  }
  // The dump uses two-space indent and no ASCII escaping. Invalid UTF-8 in a field is replaced
  // rather than thrown on.
  return object.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<Info> parseInfo(std::string_view text) {
  // With exceptions off, bad JSON comes back as a discarded value instead of throwing.
  Json object = Json::parse(text, nullptr, false);
  if (object.is_discarded()) return fail("not JSON");
  if (!object.is_object()) return fail("not a JSON object");
  Info info;
  // A braced list is evaluated left to right, so every read runs before the loop checks any of
  // them, and the first failure in key order is the one reported.
  for (Status read : {readInt(object, "pid", info.PID), readText(object, "session_id", info.SessionID),
                      readText(object, "country", info.Country), readText(object, "city", info.City),
                      readText(object, "type", info.Type), readText(object, "exit_ip", info.ExitIP),
                      readInt(object, "port", info.Port), readText(object, "start_time", info.StartTime),
                      readText(object, "mode", info.Mode), readText(object, "proc_start", info.ProcStart),
                      readBool(object, "isolated", info.Isolated), readRoutes(object, info.Routes)}) {
    if (!read) return fail(read.error());
  }
  // A pid of 0 or less would name a process group, or every process, to kill(2).
  if (info.PID <= 0) return fail("\"pid\" is not a process id");
  return info;
}

std::string formatStartTime(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900,
                                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // tm_gmtoff is seconds east of UTC. For 19800, 19800/3600 = 5 and 19800%3600/60 = 30, which
  // gives "+05:30".
  long offset = local.tm_gmtoff;
  if (offset == 0) return text + "Z";
  char sign = offset < 0 ? '-' : '+';
  offset = offset < 0 ? -offset : offset;
  return text + fmt::format("{}{:02}:{:02}", sign, offset / 3600, offset % 3600 / 60);
}

std::string sessionFileNameFor(int pid) {
  return fmt::format("session-{}.json", pid);
}

std::string rotateSocketNameFor(int pid) {
  return fmt::format("proxy-{}.sock", pid);
}

bool isSameProcess(const Info& info) {
  // Signal 0 only tests whether the pid can be signalled. Both a missing process and one of
  // another user make kill fail, and either counts as not the same process.
  if (info.PID <= 0 || ::kill(info.PID, 0) != 0) return false;
  if (info.ProcStart.empty()) return true;  // written before identities were recorded
  auto identity = processStartIdentity(info.PID);
  // An identity that cannot be read now counts as a different process.
  return identity && *identity == info.ProcStart;
}

Result<std::vector<Info>> LoadActiveSessions() {
  Result<fs::path> dir = config::Dir();
  if (!dir) return fail(dir.error());
  Result<std::vector<fs::path>> paths = registryPaths(*dir);
  if (!paths) return fail(paths.error());
  std::vector<Info> active;
  for (const fs::path& path : *paths) {
    auto content = config::readFileIfExists(path);
    if (!content || !*content) continue;  // unreadable (or just removed): not ours to judge
    Result<Info> info = parseInfo(**content);
    // Unparsable files and files of dead or replaced processes are both deleted.
    if (!info || !isSameProcess(*info)) {
      removeQuietly(path);
      // Only beside the pid's own file: a live process with that pid would have rewritten it.
      if (info && path.filename() == sessionFileNameFor(info->PID)) {
        removeQuietly(*dir / rotateSocketNameFor(info->PID));
      }
      continue;
    }
    // File is filled in only here, because it is not stored in the JSON.
    info->File = path.string();
    active.push_back(std::move(*info));
  }
  return active;
}

}  // namespace tarnwick::session
