// Reading the service's error body (an answer of status 400 or above).
//
// The first two bytes choose the status (400 to 599), the rest is the body.
// Holds for any bytes: no crash or sanitizer report, and
// - the refusal keeps the status; its error text and user message are never
//   empty, and are the service's message whenever it sent one;
// - the error value carries the same refusal;
// - round trip: message and code written into an error object read back the same.
#include <string>

#include "api/client.h"
#include "fuzz_check.h"

using namespace tarnwick::api;

namespace {

void checkRefusal(const APIError& refusal, int status) {
  FUZZ_CHECK(refusal.StatusCode == status);
  FUZZ_CHECK(!refusal.Error().empty() && !refusal.UserMessage().empty());
  if (!refusal.Message.empty()) FUZZ_CHECK(refusal.Error() == refusal.Message && refusal.UserMessage() == refusal.Message);
  FUZZ_CHECK(refusal.IsAuthError() == (status == 401 || status == 403));
  FUZZ_CHECK(refusal.IsInsufficientBalance() == (refusal.Code == kCodeInsufficientBalance));

  const tarnwick::Error value = apiErrorValue(refusal);
  const APIError* carried = value.as<APIError>();
  FUZZ_CHECK(carried != nullptr);
  FUZZ_CHECK(carried->StatusCode == status && carried->Message == refusal.Message && carried->Code == refusal.Code);
  FUZZ_CHECK(value.text() == refusal.Error());
}

void checkRoundTrip(const APIError& refusal) {
  Json body = Json::object();
  body["message"] = refusal.Message;
  body["code"] = refusal.Code;
  const APIError again = refusalFrom(refusal.StatusCode, parseJson(body.dump()));
  FUZZ_CHECK(again.Message == refusal.Message && again.Code == refusal.Code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int status = 400 + (data[0] << 8 | data[1]) % 200;
  const std::string_view body = fuzzInput(data + 2, size - 2);
  // The two ways the client parses a body: whole, and only its first value.
  for (const auto& parsed : {parseJson(body), parseFirstJsonValue(body)}) {
    const APIError refusal = refusalFrom(status, parsed);
    checkRefusal(refusal, status);
    checkRoundTrip(refusal);
  }
  return 0;
}
