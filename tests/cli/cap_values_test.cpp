/*
 * Pins how --max-bytes and --max-spend values are parsed. Sizes take an optional decimal or binary
 * unit in any case, with surrounding spaces allowed, and return a byte count plus a display text.
 * Dollar amounts allow a leading $ and surrounding spaces. Every rejection names the flag, repeats
 * the input in quotes and gives the reason after a colon.
 */
#include "cli/cap_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tarnwick::cli {
namespace {

TEST(CapValues, SizesInDecimalAndBinaryUnits) {
  struct Case {
    const char* text;
    std::int64_t bytes;
    // The display text is the number as written, a space, then the unit in canonical case; nullptr
    // marks an input that has to fail.
    const char* shown;
  };
  const Case cases[] = {
      {"1048576", 1048576, "1048576 B"},
      {"500MB", 500'000'000, "500 MB"},
      {"500 mb", 500'000'000, "500 MB"},
      {"2GiB", 2LL << 30, "2 GiB"},
      {"2G", 2LL << 30, "2 GiB"},  // du and curl: a bare letter is binary
      {"1.5GB", 1'500'000'000, "1.5 GB"},
      {"0.5KiB", 512, "0.5 KiB"},
      {"10kB", 10'000, "10 KB"},
      {"1TiB", 1LL << 40, "1 TiB"},
      {" 7b ", 7, "7 B"},
      {"8589934592TiB", 0, nullptr},  // beyond 2^63-1 bytes
  };
  for (const Case& c : cases) {
    Result<ByteSize> size = parseByteSize(c.text);
    if (c.shown == nullptr) {
      ASSERT_FALSE(size) << c.text;
      EXPECT_EQ(size.error().text(), "invalid --max-bytes \"" + std::string(c.text) + "\": too large");
      continue;
    }
    ASSERT_TRUE(size) << c.text << ": " << size.error().text();
    EXPECT_EQ(size->bytes, c.bytes) << c.text;
    EXPECT_EQ(size->text, c.shown) << c.text;
  }
}

TEST(CapValues, BadSizesAndAmountsNameTheFlagAndTheReason) {
  struct Case {
    Result<double> (*parse)(std::string_view);
    const char* text;
    const char* error;
  };
  // Adapts parseByteSize to the Result<double> signature shared with parseUSD, so both fit one
  // table; errors pass through unchanged.
  const auto size = [](std::string_view text) -> Result<double> {
    Result<ByteSize> parsed = parseByteSize(text);
    if (!parsed) return fail(parsed.error());
    return static_cast<double>(parsed->bytes);
  };
  const Case cases[] = {
      {size, "abc", "invalid --max-bytes \"abc\": expected a size such as 500MB, 2GiB or 1048576"},
      {size, "", "invalid --max-bytes \"\": expected a size such as 500MB, 2GiB or 1048576"},
      {size, "-5MB", "invalid --max-bytes \"-5MB\": must be more than zero"},
      {size, "0", "invalid --max-bytes \"0\": must be more than zero"},
      {size, "0.0GB", "invalid --max-bytes \"0.0GB\": must be more than zero"},
      {size, "0.5", "invalid --max-bytes \"0.5\": must be at least 1 byte"},
      {size, "5XB",
       "invalid --max-bytes \"5XB\": unknown unit \"XB\" (use B, KB, MB, GB, TB, KiB, MiB, GiB or TiB)"},
      {size, "1e9",
       "invalid --max-bytes \"1e9\": unknown unit \"e9\" (use B, KB, MB, GB, TB, KiB, MiB, GiB or TiB)"},
      {parseUSD, "abc", "invalid --max-spend \"abc\": expected an amount in US dollars such as 0.50"},
      {parseUSD, "0.50USD", "invalid --max-spend \"0.50USD\": expected an amount in US dollars such as 0.50"},
      {parseUSD, "-1", "invalid --max-spend \"-1\": must be more than zero"},
      {parseUSD, "0", "invalid --max-spend \"0\": must be more than zero"},
      {parseUSD, "$0.00", "invalid --max-spend \"$0.00\": must be more than zero"},
      {parseUSD, "99999999999999999999", "invalid --max-spend \"99999999999999999999\": too large"},
  };
  for (const Case& c : cases) {
    Result<double> parsed = c.parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().text(), c.error);
  }
}

TEST(CapValues, AmountsInDollars) {
  struct Case {
    const char* text;
    double usd;
  };
  // A leading dot and a half-cent amount are both accepted; EXPECT_DOUBLE_EQ allows for rounding
  // in the decimal conversion.
  const Case cases[] = {{"0.50", 0.5}, {"$5", 5}, {"12", 12}, {" 0.005 ", 0.005}, {".25", 0.25}};
  for (const Case& c : cases) {
    Result<double> usd = parseUSD(c.text);
    ASSERT_TRUE(usd) << c.text << ": " << usd.error().text();
    EXPECT_DOUBLE_EQ(*usd, c.usd) << c.text;
  }
}

}  // namespace
}  // namespace tarnwick::cli
