#pragma once

#include <cstdint>

#include "api/records.h"

namespace tarnwick::session {

/// What the sessions a rotation chain has left behind were billed. Each rotation ends one
/// session with the service (its figures come back as `prev_session`) while its successor
/// carries on on the same local port: the chain's usage is theirs plus the last session's.
struct ChainTotals {
  std::int64_t DurationSec = 0;
  std::int64_t BytesTotal = 0;
  double CostUSD = 0;

  /// Adds the figures of a session that a rotation ended.
  void add(const api::PrevSessionStats& ended);
  /// The last session's end record with these figures added: the whole chain's duration,
  /// bytes and cost. The balance stays the service's.
  [[nodiscard]] api::SessionEndResponse addedTo(api::SessionEndResponse last) const;

  bool operator==(const ChainTotals&) const = default;
};

}  // namespace tarnwick::session
