/*
 * Answers catalogue questions about exit nodes: how many a country or city offers for an IP type,
 * and a repeatable documentation-range exit IP for a node. exitNodeCount stops at the first
 * location whose country matches exactly and hands its figures, or those of a named city, to
 * countOf, which picks the column by IP type.
 */
#include "sim/exit_nodes.h"

#include <fmt/format.h>

namespace tarnwick::sim {
namespace {

std::int64_t countOf(std::int64_t residential, std::int64_t datacenter, std::string_view ipType) {
  if (ipType == "residential") return residential;
  if (ipType == "datacenter") return datacenter;
  // "mix" adds both counts; any other unknown type counts zero.
  if (ipType == "mix") return residential + datacenter;
  return 0;
}

}  // namespace

bool knownIPType(std::string_view ipType) {
  return ipType == "residential" || ipType == "datacenter" || ipType == "mix";
}

std::int64_t exitNodeCount(const api::LocationsResponse& catalogue, std::string_view country, std::string_view city,
                           std::string_view ipType) {
  if (!catalogue.Locations) return 0;
  for (const api::Location& location : *catalogue.Locations) {
    if (location.Country != country) continue;
    // An empty city asks for the country's totals.
    if (city.empty()) return countOf(location.ResidentialCount, location.DatacenterCount, ipType);
    if (!location.Cities) return 0;
    for (const api::City& c : *location.Cities) {
      if (c.Name == city) return countOf(c.ResidentialCount, c.DatacenterCount, ipType);
    }
    // The first matching country decides: a later entry for the same country is never searched.
    return 0;
  }
  return 0;
}

std::string exitIPOf(std::string_view country, std::string_view ipType, std::int64_t node) {
  // 198.51.100.0/24 and 203.0.113.0/24 are set aside for documentation.
  const char* net = ipType == "datacenter" ? "203.0.113" : "198.51.100";
  // The seed mixes country and type, so "mix" (which shares the 198.51.100 net with residential)
  // still gets its own addresses.
  unsigned seed = 0;
  for (char c : country) seed = seed * 31 + static_cast<unsigned char>(c);
  for (char c : ipType) seed = seed * 31 + static_cast<unsigned char>(c);
  // The last octet stays in 1..254 (a remainder of 0 gives .1, 253 gives .254), so nodes 254 apart
  // share an address.
  return fmt::format("{}.{}", net, 1 + (seed + static_cast<unsigned>(node)) % 254);
}

}  // namespace tarnwick::sim
