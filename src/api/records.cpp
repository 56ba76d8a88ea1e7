/*
 * Gives every API record its JSON encoding and decoding from one compile-time table of fields per
 * record. TW_FIELDS specializes Fields<Record> with a tuple of Field entries. encodeRecord walks
 * that tuple in order to build an object, skipping OmitEmpty members whose value isEmpty, and
 * decodeRecordFields walks the same tuple through an ObjectReader. TW_RECORD_CODEC then defines
 * the toJson and decodeValue overloads for each record, which json_codec's vector, optional and
 * decodeRecord templates call, so nested records such as a Location's cities are handled
 * recursively.
 */
#include "api/records.h"

#include <tuple>
#include <type_traits>

namespace tarnwick::api {
namespace {

// Each record is described once, by a table of its JSON members in the order
// they are written: the name, the member, and whether an empty value is left
// out. The same table drives encoding and decoding.

enum class Presence { Always, OmitEmpty };

// A pointer to a data member lets one entry both read the value when encoding and write it when
// decoding.
template <class Record, class T>
struct Field {
  std::string_view name;
  T Record::*member;
  // Presence affects only encoding; decoding reads every listed name the same way.
  Presence presence = Presence::Always;
};
// Clang before 17 deduces no template arguments for an aggregate by itself.
template <class Record, class T>
Field(std::string_view, T Record::*) -> Field<Record, T>;
template <class Record, class T>
Field(std::string_view, T Record::*, Presence) -> Field<Record, T>;

constexpr Presence kOmitEmpty = Presence::OmitEmpty;

template <class>
struct Fields;

// R names the record inside each table so entries can write &R::Member; the tuple keeps each
// entry's own member type.
#define TW_FIELDS(Record, ...)                             \
  template <>                                              \
  struct Fields<Record> {                                  \
    using R = Record;                                      \
    static constexpr auto table = std::tuple{__VA_ARGS__}; \
  }

// City and sticky are left out when empty, so a request without them sends only country and type.
TW_FIELDS(SessionCreateRequest, Field{"country", &R::Country}, Field{"city", &R::City, kOmitEmpty},
          Field{"type", &R::Type}, Field{"sticky", &R::Sticky, kOmitEmpty});
TW_FIELDS(GatewayInfo, Field{"endpoint", &R::Endpoint}, Field{"token", &R::Token});
TW_FIELDS(PrevSessionStats, Field{"duration_sec", &R::DurationSec}, Field{"bytes_total", &R::BytesTotal},
          Field{"cost_usd", &R::CostUSD});
TW_FIELDS(SessionCreateResponse, Field{"session_id", &R::SessionID}, Field{"gateway", &R::Gateway},
          Field{"exit_ip", &R::ExitIP}, Field{"country", &R::Country}, Field{"city", &R::City},
          Field{"type", &R::Type}, Field{"byte_budget", &R::ByteBudget}, Field{"balance_usd", &R::BalanceUSD},
          Field{"low_balance", &R::LowBalance}, Field{"prev_session", &R::PrevSession, kOmitEmpty});
// JSON names need not match member names: duration_seconds here fills DurationSec.
TW_FIELDS(SessionEndResponse, Field{"session_id", &R::SessionID}, Field{"duration_seconds", &R::DurationSec},
          Field{"bytes_total", &R::BytesTotal}, Field{"cost_usd", &R::CostUSD},
          Field{"balance_usd", &R::BalanceUSD});
TW_FIELDS(RouteHealthResponse, Field{"healthy", &R::Healthy}, Field{"reason", &R::Reason});
TW_FIELDS(SessionInfo, Field{"id", &R::ID}, Field{"country", &R::Country}, Field{"type", &R::Type},
          Field{"status", &R::Status}, Field{"bytes_up", &R::BytesUp}, Field{"bytes_down", &R::BytesDown},
          Field{"cost_usd", &R::CostUSD}, Field{"started_at", &R::StartedAt});
TW_FIELDS(SessionsResponse, Field{"sessions", &R::Sessions});
TW_FIELDS(BalanceRates, Field{"residential_per_gb", &R::ResidentialPerGB},
          Field{"datacenter_per_gb", &R::DatacenterPerGB});
TW_FIELDS(BalanceResponse, Field{"balance_usd", &R::BalanceUSD}, Field{"low_balance", &R::LowBalance},
          Field{"email", &R::Email}, Field{"byte_budget", &R::ByteBudget}, Field{"rates", &R::Rates});
TW_FIELDS(AccountResponse, Field{"email", &R::Email}, Field{"balance_usd", &R::BalanceUSD});
// api_key is omitted from the encoded object when it is empty; decoding reads it whenever it is
// present.
TW_FIELDS(LoginResponse, Field{"api_key", &R::APIKey, kOmitEmpty}, Field{"email", &R::Email},
          Field{"balance_usd", &R::BalanceUSD});
TW_FIELDS(City, Field{"name", &R::Name}, Field{"residential_count", &R::ResidentialCount},
          Field{"datacenter_count", &R::DatacenterCount});
TW_FIELDS(Location, Field{"country", &R::Country}, Field{"country_name", &R::CountryName},
          Field{"residential_count", &R::ResidentialCount}, Field{"datacenter_count", &R::DatacenterCount},
          Field{"cities", &R::Cities});
TW_FIELDS(LocationsResponse, Field{"locations", &R::Locations});
TW_FIELDS(VersionResponse, Field{"latest", &R::Latest}, Field{"min_required", &R::MinRequired},
          Field{"changelog_url", &R::ChangelogURL});
// Entries are written in this table order; error is dropped from the encoded report when its text
// is empty.
TW_FIELDS(ConnectReport, Field{"connect_ms", &R::ConnectMs}, Field{"country", &R::Country},
          Field{"error", &R::Error, kOmitEmpty}, Field{"ip_type", &R::IPType},
          Field{"session_id", &R::SessionID}, Field{"success", &R::Success});
TW_FIELDS(LoginCodeRequest, Field{"email", &R::Email}, Field{"source", &R::Source});
TW_FIELDS(LoginVerification, Field{"email", &R::Email}, Field{"key_hash", &R::KeyHash},
          Field{"key_prefix", &R::KeyPrefix}, Field{"otp", &R::OTP}, Field{"source", &R::Source});

#undef TW_FIELDS

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// A value counts as empty when it is false, a disengaged optional, or something whose empty() is
// true; numbers and any type without empty() are never empty, so OmitEmpty does nothing for them.
template <class T>
bool isEmpty(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return !value;
  } else if constexpr (IsOptional<T>::value) {
    return !value.has_value();
  } else if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return false;
  }
}

template <class T>
Json encodeMember(const T& value) {
  // Doubles go through jsonNumber, so a balance of 5.0 is written as 5 while 5.25 keeps its
  // fraction.
  if constexpr (std::is_same_v<T, double>) {
    return jsonNumber(value);  // money: whole amounts without a fraction
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                       std::is_same_v<T, std::int64_t>) {
    return value;
  } else {
    // Nested records, vectors and optionals go to the toJson overloads, so a nested record is
    // encoded by its own table.
    return toJson(value);
  }
}

template <class Record>
Json encodeRecord(const Record& record) {
  Json object = Json::object();
  std::apply(
      [&](const auto&... field) {
        const auto put = [&](const auto& f) {
          const auto& value = record.*(f.member);
          // A skipped member is absent from the object, not written as null.
          if (f.presence == Presence::OmitEmpty && isEmpty(value)) return;
          object[std::string(f.name)] = encodeMember(value);
        };
        (put(field), ...);
      },
      Fields<Record>::table);
  return object;
}

template <class Record>
Status decodeRecordFields(const Json& value, Record& record) {
  ObjectReader in(value);
  // The comma fold reads the fields strictly left to right, in table order.
  std::apply([&](const auto&... field) { (in.read(field.name, record.*(field.member)), ...); },
             Fields<Record>::table);
  return in.status();
}

}  // namespace

// These plain overloads are what json_codec's decodeRecord, vector and optional templates find for
// each record type.
#define TW_RECORD_CODEC(Record)                      \
  Json toJson(const Record& r) {                     \
    return encodeRecord(r);                          \
  }                                                  \
  Status decodeValue(const Json& value, Record& r) { \
    return decodeRecordFields(value, r);             \
  }

TW_RECORD_CODEC(SessionCreateRequest)
TW_RECORD_CODEC(GatewayInfo)
TW_RECORD_CODEC(PrevSessionStats)
TW_RECORD_CODEC(SessionCreateResponse)
TW_RECORD_CODEC(SessionEndResponse)
TW_RECORD_CODEC(RouteHealthResponse)
TW_RECORD_CODEC(SessionInfo)
TW_RECORD_CODEC(SessionsResponse)
TW_RECORD_CODEC(BalanceRates)
TW_RECORD_CODEC(BalanceResponse)
TW_RECORD_CODEC(AccountResponse)
TW_RECORD_CODEC(LoginResponse)
TW_RECORD_CODEC(City)
TW_RECORD_CODEC(Location)
TW_RECORD_CODEC(LocationsResponse)
TW_RECORD_CODEC(VersionResponse)
TW_RECORD_CODEC(ConnectReport)
TW_RECORD_CODEC(LoginCodeRequest)
TW_RECORD_CODEC(LoginVerification)

#undef TW_RECORD_CODEC

}  // namespace tarnwick::api
