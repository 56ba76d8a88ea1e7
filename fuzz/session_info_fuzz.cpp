// Reading a session registry file (another process's live session).
//
// Holds for any bytes: no crash, no exception, no sanitizer report, and
// - a record read has a positive pid, and its pid and port are the numbers
//   the file holds (never a wrapped-around value);
// - round trip: the record written out reads back the same, and writes the
//   same bytes again.
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "session/info.h"

using namespace tarnwick::session;

namespace {

// The file's number under `key` equals `field` when the file holds one.
void checkSameNumber(const nlohmann::json& file, const char* key, int field) {
  const auto it = file.find(key);
  if (it == file.end() || it->is_null()) return;
  if (it->is_number_unsigned()) {
    FUZZ_CHECK(field >= 0 && it->get<std::uint64_t>() == static_cast<std::uint64_t>(field));
  } else {
    FUZZ_CHECK(it->get<std::int64_t>() == field);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzInput(data, size);
  const auto info = parseInfo(text);
  if (!info) return 0;
  FUZZ_CHECK(info->PID > 0);
  const auto file = nlohmann::json::parse(text);
  checkSameNumber(file, "pid", info->PID);
  checkSameNumber(file, "port", info->Port);

  const std::string written = encodeInfo(*info);
  const auto again = parseInfo(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *info);
  FUZZ_CHECK(encodeInfo(*again) == written);
  return 0;
}
