#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/client.h"
#include "api/records.h"
#include "common/error.h"

namespace tarnwick::session {

/// A data size as the user wrote it, in bytes.
struct ByteSize {
  std::int64_t bytes = 0;
  /// The size for messages in its own unit: "500 MB", "2 GiB", "1048576 B".
  std::string text;
};

/// The caps a user set on what sessions may carry and cost, checked.
struct Caps {
  std::optional<ByteSize> maxBytes;
  std::optional<double> maxSpendUSD;

  [[nodiscard]] bool any() const { return maxBytes || maxSpendUSD; }
};

/// The byte cap a session's proxy enforces: the smaller of the data cap and the spending
/// cap converted at the rate of the session's IP type.
struct SessionCap {
  std::int64_t bytes = 0;  ///< 0: no cap
  bool bySpend = false;    ///< the spending cap is the tighter one (or the only one)
  double ratePerGB = 0;    ///< US dollars per 10^9 bytes; set with --max-spend
};

/// The session's byte cap for the IP type it asks for. With --max-spend, asks the service
/// for the account's rates first (residential, datacenter; "mix" at the higher one, so the
/// cap holds whichever nodes serve), a gigabyte being 10^9 bytes. When the rates cannot be
/// read or the type has none, fails rather than run uncapped.
Result<SessionCap> resolveCap(const Caps& caps, const api::Client& client, const std::string& ipType);

/// Why the session stopped: "Spending cap reached ($0.50 of $0.50)" with what the session
/// cost (the service's figure when it ended the session, else the bytes at the rate), or
/// "Data cap reached (500 MB)".
std::string capReachedMessage(const Caps& caps, const SessionCap& cap, std::int64_t bytesUsed,
                              const Result<api::SessionEndResponse>& ended);

}  // namespace tarnwick::session
