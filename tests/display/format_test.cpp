/*
 * Table tests for the display's formatting of byte sizes, signed dollar amounts, balances cut down
 * to whole cents, and durations.
 */
#include "display/format.h"

#include <gtest/gtest.h>

namespace tarnwick::display {
namespace {

TEST(FormatBytes, Table) {
  // Kilobytes are whole numbers, megabytes get one decimal and gigabytes two, with no unit above
  // GB. Halves round to even: 1536 and 2560 both give 2 KB, while 3584 gives 4 KB.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "2 KB"},
      {2560, "2 KB"},
      {3584, "4 KB"},
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},
      {5LL << 40, "5120.00 GB"},
      {-5, "-5 B"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(FormatBytes(input), want) << input;
}

TEST(FormatUSD, Table) {
  // Amounts under a cent keep four decimals and others round to cents. The minus sign goes before
  // the dollar sign, and negative zero prints as $0.00.
  const std::pair<double, const char*> cases[] = {
      {0, "$0.00"},     {-0.0, "$0.00"},      {0.0042, "$0.0042"},          {0.01, "$0.01"},
      {-0.5, "-$0.50"}, {-0.004, "-$0.0040"}, {12.345, "$12.35"},           {1.005, "$1.00"},
      {0.125, "$0.12"}, {0.00999, "$0.0100"}, {1234567.891, "$1234567.89"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(FormatUSD(input), want) << input;
}

TEST(FormatBalance, CutsDownToWholeCents) {
  // Balances are never rounded up and negatives show as $0.00. Values such as 0.29 and 1.15 must
  // keep their last cent, while 0.28999 drops to 0.28.
  const std::pair<double, const char*> cases[] = {
      {0.999, "$0.99"},
      {12.345, "$12.34"},
      {-3, "$0.00"},
      {0, "$0.00"},
      {0.004, "$0.00"},
      {5, "$5.00"},
      {0.29, "$0.29"},
      {1.15, "$1.15"},
      {0.57, "$0.57"},
      {0.28999, "$0.28"},
      {1e6 + 0.07, "$1000000.07"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(FormatBalance(input), want) << input;
}

TEST(FormatDuration, Table) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0s"},          {59, "59s"},        {60, "1m 0s"},        {3599, "59m 59s"},
      {3600, "1h 0m 0s"}, {3725, "1h 2m 5s"}, {90061, "25h 1m 1s"}, {-7, "-7s"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(FormatDuration(input), want) << input;
}

}  // namespace
}  // namespace tarnwick::display
