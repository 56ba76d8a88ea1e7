/*
 * Takes and zeroes a meter's two counts with one atomic exchange each, and builds shared meters
 * that may also feed a pool.
 */
#include "meter/meter.h"

namespace tarnwick::meter {

Meter::Counts Meter::Snapshot() {
  Counts c;
  c.up = bytesUp_.exchange(0, std::memory_order_relaxed);
  c.down = bytesDown_.exchange(0, std::memory_order_relaxed);
  return c;
}

std::shared_ptr<Meter> New(std::shared_ptr<Meter> pool) {
  return std::make_shared<Meter>(std::move(pool));
}

}  // namespace tarnwick::meter
