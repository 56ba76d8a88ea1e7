// Decoding the service's JSON answers into every record the client reads.
//
// Holds for any bytes: no crash or sanitizer report, no exception, and for
// each record type that the document decodes into:
// - round trip: the record encoded and decoded again is the same record;
// - decoding is total: a second decode of the same document gives the same
//   record, so no field depends on what a failed read left behind.
#include <string>

#include "api/json_codec.h"
#include "api/records.h"
#include "fuzz_check.h"

using namespace tarnwick::api;

namespace {

template <class Record>
void checkRecord(const Json& document) {
  Record record{};
  if (!decodeRecord(document, record)) return;

  Record again{};
  FUZZ_CHECK(decodeRecord(document, again).has_value());
  FUZZ_CHECK(again == record);

  // Texts from a parsed document are valid UTF-8: the strict dump must not throw.
  const std::string encoded = toJson(record).dump();
  const auto reparsed = parseJson(encoded);
  FUZZ_CHECK(reparsed.has_value());
  Record decoded{};
  FUZZ_CHECK(decodeRecord(*reparsed, decoded).has_value());
  FUZZ_CHECK(decoded == record);
}

void checkAllRecords(const Json& document) {
  checkRecord<SessionCreateRequest>(document);
  checkRecord<GatewayInfo>(document);
  checkRecord<PrevSessionStats>(document);
  checkRecord<SessionCreateResponse>(document);
  checkRecord<SessionEndResponse>(document);
  checkRecord<RouteHealthResponse>(document);
  checkRecord<SessionInfo>(document);
  checkRecord<SessionsResponse>(document);
  checkRecord<BalanceRates>(document);
  checkRecord<BalanceResponse>(document);
  checkRecord<AccountResponse>(document);
  checkRecord<LoginResponse>(document);
  checkRecord<City>(document);
  checkRecord<Location>(document);
  checkRecord<LocationsResponse>(document);
  checkRecord<VersionResponse>(document);
  checkRecord<ConnectReport>(document);
  checkRecord<LoginCodeRequest>(document);
  checkRecord<LoginVerification>(document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzInput(data, size);
  // Whole documents (most answers) and first values (the route-health answer).
  if (const auto whole = parseJson(text)) checkAllRecords(*whole);
  if (const auto first = parseFirstJsonValue(text)) {
    checkAllRecords(*first);
  } else {
    FUZZ_CHECK(!parseJson(text).has_value());
  }
  return 0;
}
