/*
 * Tests NameMap, which gives each name an address in a reserved range, and connectTargetFor, which
 * turns a destination back into a target. A name keeps its address for as long as it stays in the
 * map. When the map is full, the least recently used name gives up its address to the new one, and
 * both addressOf and nameAt count as a use. connectTargetFor gives "name:port" for a mapped
 * address and the literal address otherwise. For a reserved address that no name holds, it gives
 * nothing.
 */
#include "redirect/name_map.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "redirect/connect_target.h"

namespace tarnwick::redirect {
namespace {

TEST(NameMap, ANameKeepsItsAddressAndTheMapItsSize) {
  NameMap names;
  // The first call assigns an address; repeated calls must not add entries.
  const std::uint32_t address = names.addressOf("example.test");
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(names.addressOf("example.test"), address);
    EXPECT_EQ(names.nameAt(address), "example.test");
  }
  EXPECT_EQ(names.size(), 1U);
  EXPECT_TRUE(isReservedAddress(address));
  // The range's base address itself is not handed out.
  EXPECT_NE(address, kReservedBase);
}

TEST(NameMap, WhenFullTheNameUsedLongestAgoGivesUpItsAddress) {
  NameMap names(3);
  const std::uint32_t a = names.addressOf("a.test");
  const std::uint32_t b = names.addressOf("b.test");
  const std::uint32_t c = names.addressOf("c.test");
  // A lookup by address counts as a use too, so it changes which name is oldest.
  EXPECT_EQ(names.nameAt(a), "a.test");  // a used again: b is now the oldest
  const std::uint32_t d = names.addressOf("d.test");
  // d takes over b's address rather than a new one.
  EXPECT_EQ(d, b);
  EXPECT_EQ(names.size(), 3U);
  EXPECT_EQ(names.nameAt(b), "d.test");
  EXPECT_EQ(names.nameAt(a), "a.test");
  EXPECT_EQ(names.nameAt(c), "c.test");
  // Used in the order d, a, c: d is the oldest now and gives its address up.
  EXPECT_EQ(names.addressOf("e.test"), b);
  EXPECT_EQ(names.nameAt(b), "e.test");
  EXPECT_EQ(names.size(), 3U);
}

TEST(NameMap, StaysWithinTheReservedRange) {
  NameMap names(NameMap::kDefaultCapacity);
  std::uint32_t last = 0;
  // 70000 names exceed the default capacity, so addresses are reused while the map's size stops at
  // the capacity.
  for (int i = 0; i < 70000; ++i) last = names.addressOf(fmt::format("n{}.test", i));
  EXPECT_EQ(names.size(), NameMap::kDefaultCapacity);
  EXPECT_TRUE(isReservedAddress(last));
  // The range is half-open: base up to, but not including, base plus size.
  EXPECT_FALSE(isReservedAddress(kReservedBase - 1));
  EXPECT_FALSE(isReservedAddress(kReservedBase + kReservedSize));
}

TEST(ConnectTarget, NamesForReservedAddressesAddressesOtherwise) {
  NameMap names;
  const std::uint32_t mapped = names.addressOf("example.test");
  Destination v6;
  v6.v6 = true;
  v6.address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  v6.port = 443;
  struct Case {
    Destination destination;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {Destination::ipv4(mapped, 443), "example.test:443"},
      {Destination::ipv4(0xCB007105, 8443), "203.0.113.5:8443"},
      {Destination::ipv4(mapped + 1, 443), std::nullopt},  // reserved, held by no name
      {v6, "[2001:db8::5]:443"},
  };
  // IPv4 results print as dotted quads, and IPv6 results are bracketed and compressed.
  for (const auto& c : cases) EXPECT_EQ(connectTargetFor(c.destination, names), c.target);
}

}  // namespace
}  // namespace tarnwick::redirect
