/*
 * Sums duration, bytes and cost over ended sessions and adds those sums to the last session's
 * figures for one combined total.
 */
#include "session/chain_totals.h"

namespace tarnwick::session {

void ChainTotals::add(const api::PrevSessionStats& ended) {
  DurationSec += ended.DurationSec;
  BytesTotal += ended.BytesTotal;
  CostUSD += ended.CostUSD;
}

api::SessionEndResponse ChainTotals::addedTo(api::SessionEndResponse last) const {
  last.DurationSec += DurationSec;
  last.BytesTotal += BytesTotal;
  last.CostUSD += CostUSD;
  return last;
}

}  // namespace tarnwick::session
