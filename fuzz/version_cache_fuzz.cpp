// Reading the version cache file.
//
// Holds for any bytes: no crash, no exception, no sanitizer report, and
// - round trip: an entry read is written out and read back the same;
// - freshness is defined for every entry read: an entry checked within the
//   last 30 minutes, or dated in the future, is fresh; an older one is not.
#include <limits>
#include <string>

#include "cli/version_cache.h"
#include "fuzz_check.h"

using namespace tarnwick::cli;

namespace {

void checkFreshness(const versionCache& entry) {
  for (const std::int64_t now : {std::int64_t{0}, std::int64_t{1'765'000'000}, std::numeric_limits<std::int64_t>::max()}) {
    const bool fresh = isFresh(entry, now);
    // now - CheckedAt < 30 minutes, written so that it cannot overflow here.
    const bool expected = entry.CheckedAt > now - kVersionCacheSeconds;
    FUZZ_CHECK(fresh == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto entry = decodeVersionCache(fuzzInput(data, size));
  if (!entry) return 0;
  checkFreshness(*entry);
  const auto again = decodeVersionCache(encodeVersionCache(*entry));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *entry);
  return 0;
}
