// Reading config.toml.
//
// Holds for any bytes: no crash, no exception, no sanitizer report, and
// - a document that reads encodes again (its texts are valid UTF-8);
// - round trip: the encoded file reads back to the same settings, and
//   encoding those gives the same file text.
#include <string>

#include "config/config.h"
#include "config/config_file.h"
#include "fuzz_check.h"

using namespace tarnwick::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Config config = Default();
  const auto read = decodeConfig(fuzzInput(data, size), config);
  if (!read) {
    FUZZ_CHECK(!read.error().text().empty());
    return 0;
  }
  const auto encoded = encodeConfig(config);
  FUZZ_CHECK(encoded.has_value());

  Config again = Default();
  FUZZ_CHECK(decodeConfig(*encoded, again).has_value());
  FUZZ_CHECK(again == config);
  const auto reencoded = encodeConfig(again);
  FUZZ_CHECK(reencoded.has_value() && *reencoded == *encoded);
  return 0;
}
