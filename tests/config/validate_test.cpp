/*
 * Table-driven unit tests fix the exact behaviour of the config validators: how NormalizeCountry
 * upper-cases and resolves aliases, and the exact error text that ValidateCountry, ValidateCity,
 * ValidateIPType and ValidateFormat return. Each table pairs an input with its expected result.
 * outcome turns a passing check into an empty string, so a single EXPECT_EQ covers both success
 * and failure, and each row streams its input so a failure names that row.
 */
#include "config/validate.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::config {
namespace {

// "" when the check passes, else the error text.
std::string outcome(const Status& status) {
  return status ? "" : status.error().text();
}

TEST(NormalizeCountry, UpperCasesAndResolvesAliases) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"us", "US"}, {"uk", "GB"}, {"Uk", "GB"},   {"UK", "GB"},   {"gb", "GB"},       {"é", "É"},
      {"ÿø", "ŸØ"}, {"ıſ", "IS"}, {"ąĺň", "ĄĹŇ"}, {"αβς", "ΑΒΣ"}, {"ώ", "Ώ"},         {"рф", "РФ"},
      {"ёђ", "ЁЂ"}, {"ß", "ß"},   {"usa", "USA"}, {"", ""},       {"\xff", "\uFFFD"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(NormalizeCountry(input), want) << input;
}

TEST(ValidateCountry, Table) {
  const std::string exactly = "country code must be exactly 2 letters (e.g. US, DE, GB), got ";
  const std::string upper = "country code must be 2 uppercase letters, got ";
  // Length is judged in bytes before letters are checked: É is one character but two UTF-8 bytes,
  // so it passes the length check and fails the uppercase one. Control characters are escaped in
  // the message, so U followed by a newline is quoted as "U\n".
  const std::pair<std::string_view, std::string> cases[] = {
      {"US", ""},
      {"USA", exactly + "\"USA\""},
      {"", exactly + "\"\""},
      {"us", upper + "\"us\""},
      {"É", upper + "\"É\""},
      {"U1", upper + "\"U1\""},
      {"U\n", upper + "\"U\\n\""},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(outcome(ValidateCountry(input)), want) << input;
}

TEST(ValidateCity, Table) {
  const std::string tooLong = "city name too long (max 100 chars)";
  const std::string invalid = "city name contains invalid characters";
  // 60 copies of é are 60 characters but 120 bytes, so this name exceeds a limit that 100
  // single-byte letters meet.
  std::string twoByteCity;
  for (int i = 0; i < 60; ++i) twoByteCity += "é";
  // Empty input and an invalid byte both pass, while quotes, angle brackets, semicolons, tabs and
  // an embedded NUL are refused. "Bad\xff" "Byte" is split so the hex escape does not swallow the
  // B, and the NUL case passes a length of 3 so the byte survives.
  const std::pair<std::string, std::string> cases[] = {
      {"São Paulo", ""},
      {"New York", ""},
      {"", ""},
      {"Bad\xff"
       "Byte",
       ""},
      {std::string(100, 'a'), ""},
      {std::string(101, 'a'), tooLong},
      {twoByteCity, tooLong},
      {"Paris;rm", invalid},
      {"<script>", invalid},
      {"a>b", invalid},
      {"O\"Hare", invalid},
      {"L'Aquila", invalid},
      {"New\tYork", invalid},
      {std::string("a\0b", 3), invalid},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(outcome(ValidateCity(input)), want) << input;
}

// Matching is exact and case-sensitive: empty is accepted and "Residential" is refused.
TEST(ValidateIPType, Table) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"", ""},
      {"residential", ""},
      {"datacenter", ""},
      {"mix", ""},
      {"Residential", "invalid IP type \"Residential\" — must be residential, datacenter, or mix"},
      {"mobile", "invalid IP type \"mobile\" — must be residential, datacenter, or mix"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(outcome(ValidateIPType(input)), want) << input;
}

// The message lists the allowed values in the order they are passed, and matching is
// case-sensitive, so "JSON" fails against json.
TEST(ValidateFormat, NamesTheAllowedValues) {
  EXPECT_EQ(outcome(ValidateFormat("json", {"human", "json"})), "");
  EXPECT_EQ(outcome(ValidateFormat("xml", {"human", "json"})),
            "invalid format \"xml\" — supported: human, json");
  EXPECT_EQ(outcome(ValidateFormat("JSON", {"json", "env"})),
            "invalid format \"JSON\" — supported: json, env");
  EXPECT_EQ(outcome(ValidateFormat("", {"human", "json"})), "invalid format \"\" — supported: human, json");
}

}  // namespace
}  // namespace tarnwick::config
