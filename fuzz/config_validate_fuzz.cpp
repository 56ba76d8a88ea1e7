// The checks of country, city and IP type values from the command line, the
// configuration and the control server.
//
// Holds for any bytes: no crash or sanitizer report, and
// - NormalizeCountry gives valid UTF-8 and is idempotent;
// - ValidateCountry accepts exactly two ASCII capitals;
// - ValidateCity accepts only texts of at most 100 bytes without control
//   characters or < > " ' ; and its error texts are one line;
// - ValidateIPType accepts exactly the four allowed values.
#include <string>

#include "common/utf8.h"
#include "config/validate.h"
#include "fuzz_check.h"

using namespace tarnwick;
using namespace tarnwick::config;

namespace {

bool isOneLine(const Status& status) {
  return status || status.error().text().find('\n') == std::string::npos;
}

void checkCountry(std::string_view text) {
  const std::string normal = NormalizeCountry(text);
  FUZZ_CHECK(utf8::isValid(normal));
  FUZZ_CHECK(NormalizeCountry(normal) == normal);
  const Status valid = ValidateCountry(text);
  const bool twoCapitals = text.size() == 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
  FUZZ_CHECK(valid.has_value() == twoCapitals);
  FUZZ_CHECK(isOneLine(valid));
}

void checkCity(std::string_view text) {
  const Status valid = ValidateCity(text);
  FUZZ_CHECK(isOneLine(valid));
  if (!valid) return;
  FUZZ_CHECK(text.size() <= 100);
  for (const char c : text) {
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
    FUZZ_CHECK(std::string_view("<>\"';").find(c) == std::string_view::npos);
  }
}

void checkIPType(std::string_view text) {
  const Status valid = ValidateIPType(text);
  FUZZ_CHECK(isOneLine(valid));
  FUZZ_CHECK(valid.has_value() == (text.empty() || text == "residential" || text == "datacenter" || text == "mix"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzInput(data, size);
  checkCountry(text);
  checkCity(text);
  checkIPType(text);
  return 0;
}
