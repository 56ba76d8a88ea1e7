#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick::redirect {

/// The reserved range the DNS answers come from: 198.18.0.0/15, kept for
/// benchmarking networks and never routed on the internet.
inline constexpr std::uint32_t kReservedBase = 0xC6120000;  // 198.18.0.0
inline constexpr std::uint32_t kReservedSize = 0x20000;     // 131072 addresses

/// True for an address (host order) in the reserved range.
constexpr bool isReservedAddress(std::uint32_t address) {
  return (address & ~(kReservedSize - 1)) == kReservedBase;
}

/// The names the namespace's programs looked up, each with an address of the
/// reserved range, so that a connection to that address can go out as a
/// CONNECT to the name: the name is resolved at the exit, never here.
///
/// Bounded: once `capacity` names hold an address, a new name takes the
/// address of the name used longest ago (looked up or connected to). A name
/// asked for again keeps its address, so repeated lookups leave the map at its
/// size. Thread-safe; one short lock per call, never on a data path.
class NameMap {
 public:
  static constexpr std::size_t kDefaultCapacity = 65536;

  explicit NameMap(std::size_t capacity = kDefaultCapacity);

  /// The address of `name` (lower case, no final dot), given now if it has none.
  std::uint32_t addressOf(std::string_view name);
  /// The name that holds `address`, or none; marks it as used.
  std::optional<std::string> nameAt(std::uint32_t address);
  /// Names that hold an address.
  [[nodiscard]] std::size_t size() const;

 private:
  struct Entry {
    std::string name;
    std::uint32_t address;
  };
  using Order = std::list<Entry>;  // most recently used first

  std::uint32_t takeAddress();

  const std::size_t capacity_;
  mutable std::mutex mu_;
  Order order_;
  std::unordered_map<std::string_view, Order::iterator> byName_;  // views into order_'s names
  std::unordered_map<std::uint32_t, Order::iterator> byAddress_;
  std::uint32_t nextFresh_ = 1;  // offset into the range; 0 (the network's own address) is never given
};

}  // namespace tarnwick::redirect
