#include "redirect/name_map.h"

#include <algorithm>

namespace tarnwick::redirect {

// The range's first and last addresses are never given, whatever the capacity.
NameMap::NameMap(std::size_t capacity) : capacity_(std::clamp<std::size_t>(capacity, 1, kReservedSize - 2)) {}

std::uint32_t NameMap::addressOf(std::string_view name) {
  std::lock_guard lock(mu_);
  if (auto found = byName_.find(name); found != byName_.end()) {
    order_.splice(order_.begin(), order_, found->second);
    return found->second->address;
  }
  const std::uint32_t address = takeAddress();
  order_.push_front(Entry{std::string(name), address});
  byName_.emplace(order_.front().name, order_.begin());
  byAddress_.emplace(address, order_.begin());
  return address;
}

std::optional<std::string> NameMap::nameAt(std::uint32_t address) {
  std::lock_guard lock(mu_);
  const auto found = byAddress_.find(address);
  if (found == byAddress_.end()) return std::nullopt;
  order_.splice(order_.begin(), order_, found->second);
  return found->second->name;
}

std::size_t NameMap::size() const {
  std::lock_guard lock(mu_);
  return order_.size();
}

// A fresh address while the capacity allows, else the one of the name used
// longest ago, which loses it.
std::uint32_t NameMap::takeAddress() {
  if (order_.size() < capacity_) return kReservedBase + nextFresh_++;
  const Entry& oldest = order_.back();
  const std::uint32_t address = oldest.address;
  byName_.erase(oldest.name);
  byAddress_.erase(address);
  order_.pop_back();
  return address;
}

}  // namespace tarnwick::redirect
