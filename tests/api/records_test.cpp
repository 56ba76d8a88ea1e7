/*
 * Pins the JSON mapping of the API records. Decoding matches member names regardless of case,
 * skips unknown members and leaves absent or null ones at their defaults, and a wrong JSON type is
 * an error. Encoding writes members in a fixed order, omits some empty ones and writes whole
 * doubles without a fraction. The decoded helper parses text and decodes it into a
 * value-initialised record, reporting either step's error through gtest. expectRoundTrip encodes,
 * dumps, reparses and decodes each record type and expects the result to equal the original.
 */
#include "api/records.h"

#include <gtest/gtest.h>

namespace tarnwick::api {
namespace {

template <class Record>
Record decoded(std::string_view text) {
  // Starts from a value-initialised record, so the expectations on absent members compare against
  // defaults.
  Record record{};
  Result<Json> json = parseJson(text);
  // gtest evaluates the streamed message only when the expectation fails, so error() is read only
  // on a failed parse.
  EXPECT_TRUE(json) << json.error().text();
  Status done = decodeRecord(*json, record);
  EXPECT_TRUE(done) << done.error().text();
  return record;
}

TEST(Records, DecodingIgnoresCaseUnknownAndAbsentMembers) {
  // The member names mix cases (Session_ID, GATEWAY, Balance_Usd), exit_ip is null and unknown
  // holds a nested value; all of this has to decode without error.
  auto answer = decoded<SessionCreateResponse>(R"({
    "Session_ID": "s1", "GATEWAY": {"Endpoint": "gw:8080", "token": "t"}, "exit_ip": null,
    "byte_budget": 1000000000, "Balance_Usd": 12.5, "low_balance": true, "unknown": {"deep": [1, 2]}})");
  EXPECT_EQ(answer.SessionID, "s1");
  EXPECT_EQ(answer.Gateway.Endpoint, "gw:8080");
  EXPECT_EQ(answer.Gateway.Token, "t");
  // A null member leaves the string empty, just as an absent one such as country does.
  EXPECT_EQ(answer.ExitIP, "");
  EXPECT_EQ(answer.Country, "");
  EXPECT_EQ(answer.ByteBudget, 1000000000);
  EXPECT_EQ(answer.BalanceUSD, 12.5);
  EXPECT_TRUE(answer.LowBalance);
  // prev_session was not sent, so the optional stays disengaged.
  EXPECT_FALSE(answer.PrevSession);
}

TEST(Records, PrevSessionOnlyWhenAnObjectWasSent) {
  EXPECT_FALSE(decoded<SessionCreateResponse>(R"({"session_id":"s"})").PrevSession);
  // null counts as not sent; only an object engages the optional.
  EXPECT_FALSE(decoded<SessionCreateResponse>(R"({"prev_session":null})").PrevSession);
  auto rotated = decoded<SessionCreateResponse>(R"({"prev_session":{"duration_sec":61,"bytes_total":5,"cost_usd":0.25}})");
  ASSERT_TRUE(rotated.PrevSession);
  // The aggregate order is duration, bytes, cost, matching the three members sent.
  EXPECT_EQ(*rotated.PrevSession, (PrevSessionStats{61, 5, 0.25}));
}

TEST(Records, EndRecordReadsDurationSecondsOnly) {
  // The similarly named duration_sec is not read for this record, so the field keeps its default
  // of 0; only duration_seconds fills it.
  EXPECT_EQ(decoded<SessionEndResponse>(R"({"duration_sec":30})").DurationSec, 0);
  EXPECT_EQ(decoded<SessionEndResponse>(R"({"duration_seconds":30})").DurationSec, 30);
}

TEST(Records, CitiesKeepNullApartFromEmpty) {
  auto catalogue = decoded<LocationsResponse>(R"({"locations":[
    {"country":"GB","cities":[{"name":"London","residential_count":3}]},
    {"country":"DE","cities":[]},
    {"country":"FR","cities":null},
    {"country":"US"}]})");
  // The whole list is optional as well, so it has to be engaged before it is indexed.
  ASSERT_TRUE(catalogue.Locations);
  const auto& l = *catalogue.Locations;
  ASSERT_EQ(l.size(), 4u);
  ASSERT_TRUE(l[0].Cities);
  // City's third member is absent from the JSON and defaults to 0.
  EXPECT_EQ((*l[0].Cities)[0], (City{"London", 3, 0}));
  ASSERT_TRUE(l[1].Cities);
  EXPECT_TRUE(l[1].Cities->empty());
  // FR sent cities:null and US sent nothing; both end up disengaged, unlike DE's empty array.
  EXPECT_FALSE(l[2].Cities);
  EXPECT_FALSE(l[3].Cities);
  // Encoding writes every Location member in order, empty strings and zeros included, and writes
  // an engaged but empty list as [].
  EXPECT_EQ(toJson(l[1]).dump(), R"({"country":"DE","country_name":"","residential_count":0,"datacenter_count":0,"cities":[]})");
  // A disengaged list is written as null rather than omitted, both here and for the top-level
  // locations.
  EXPECT_EQ(toJson(l[2])["cities"].dump(), "null");
  EXPECT_EQ(toJson(LocationsResponse{}).dump(), R"({"locations":null})");
}

TEST(Records, WrongTypesAreErrors) {
  // Each body has to fail: a fraction, a string or an integer too large for the field where an
  // integer is expected, a number for a bool, a string or array where an object is expected, and a
  // top-level string.
  const char* bodies[] = {R"({"byte_budget":1.5})", R"({"byte_budget":"1"})", R"({"byte_budget":18446744073709551615})",
                          R"({"low_balance":1})", R"({"gateway":"gw"})", R"({"prev_session":[]})", R"("text")"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    SessionCreateResponse record;
    // parseJson is dereferenced without a check because every body here is valid JSON; only the
    // decode is expected to fail.
    EXPECT_FALSE(decodeRecord(*parseJson(body), record));
  }
  SessionCreateResponse record;
  // A top-level null decodes successfully, unlike a top-level string.
  EXPECT_TRUE(decodeRecord(*parseJson("null"), record));
  EXPECT_TRUE(decodeRecord(*parseJson(R"({"balance_usd":3})"), record));
  // An integral JSON number is accepted for a double field.
  EXPECT_EQ(record.BalanceUSD, 3.0);
}

TEST(Records, EncodingKeepsFieldOrderAndOmissions) {
  // The empty city and the false fourth member are omitted rather than written as empty values.
  EXPECT_EQ(toJson(SessionCreateRequest{"US", "", "residential", false}).dump(), R"({"country":"US","type":"residential"})");
  // An empty api_key is left out, and a whole balance prints as 5, not 5.0.
  EXPECT_EQ(toJson(LoginResponse{"", "a@b.c", 5}).dump(), R"({"email":"a@b.c","balance_usd":5})");
  EXPECT_EQ(toJson(LoginResponse{"k", "a@b.c", 5.25}).dump(), R"({"api_key":"k","email":"a@b.c","balance_usd":5.25})");
  EXPECT_EQ(toJson(BalanceResponse{12.5, false, "a@b.c", 7, {4, 0.75}}).dump(),
            R"({"balance_usd":12.5,"low_balance":false,"email":"a@b.c","byte_budget":7,)"
            R"("rates":{"residential_per_gb":4,"datacenter_per_gb":0.75}})");
  EXPECT_EQ(toJson(SessionInfo{"id", "US", "mix", "active", 1, 2, 0.1, "2024-01-02T03:04:05Z"}).dump(),
            R"({"id":"id","country":"US","type":"mix","status":"active","bytes_up":1,"bytes_down":2,)"
            R"("cost_usd":0.1,"started_at":"2024-01-02T03:04:05Z"})");
  // A disengaged prev_session is omitted entirely, unlike the null written for a disengaged
  // locations list.
  SessionCreateResponse created{"s", {"gw:1", "t"}, "", "US", "", "residential", 0, 1, false, std::nullopt};
  EXPECT_EQ(toJson(created).count("prev_session"), 0u);
}

template <class Record>
void expectRoundTrip(const Record& record) {
  Record back{};
  // Goes through the text form, so dump and parseJson are exercised along with toJson and
  // decodeRecord.
  ASSERT_TRUE(decodeRecord(*parseJson(toJson(record).dump()), back));
  // Needs operator== on each record; the dump in the message shows what was encoded when the
  // records differ.
  EXPECT_EQ(back, record) << toJson(record).dump();
}

TEST(Records, EveryRecordSurvivesEncodingAndDecoding) {
  expectRoundTrip(SessionCreateRequest{"DE", "Berlin", "mix", true});
  expectRoundTrip(SessionCreateResponse{"s", {"gw:1", "t"}, "1.2.3.4", "DE", "Berlin", "mix", 99, 1.5, true,
                                        PrevSessionStats{3, 4, 0.5}});
  expectRoundTrip(SessionEndResponse{"s", 60, 1024, 0.01, 9.99});
  expectRoundTrip(RouteHealthResponse{false, "depleted"});
  expectRoundTrip(SessionsResponse{{SessionInfo{"a", "US", "residential", "ended", 1, 2, 3.5, "t"}}});
  expectRoundTrip(BalanceResponse{1.25, true, "e", 5, {4.5, 1.5}});
  expectRoundTrip(AccountResponse{"e", 2.5});
  expectRoundTrip(LoginResponse{"k", "e", 3});
  // Optional vectors are engaged at both levels, so nested lists are round-tripped too.
  expectRoundTrip(LocationsResponse{std::vector<Location>{{"GB", "United Kingdom", 4, 2, std::vector<City>{{"Leeds", 1, 2}}}}});
  expectRoundTrip(VersionResponse{"1.2.0", "1.0.0", "https://example.com/changes"});
  expectRoundTrip(ConnectReport{12, "US", "no exit IP after timeout", "mix", "s", false});
  expectRoundTrip(LoginCodeRequest{"e", "cli"});
  expectRoundTrip(LoginVerification{"e", "h", "p", "o", "cli"});
}

TEST(Records, WholeAmountsHaveNoFraction) {
  // Integral values of ordinary size print with no fraction, 0.1 keeps its decimals, and 1e300,
  // though whole, keeps the exponent form.
  EXPECT_EQ(jsonNumber(5.0).dump(), "5");
  EXPECT_EQ(jsonNumber(-2.0).dump(), "-2");
  EXPECT_EQ(jsonNumber(0.1).dump(), "0.1");
  EXPECT_EQ(jsonNumber(1e300).dump(), "1e+300");
}

}  // namespace
}  // namespace tarnwick::api
