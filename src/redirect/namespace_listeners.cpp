/*
 * Flattens the listeners to a fixed-order descriptor list and rebuilds owning listeners from such
 * a list.
 */
#include "redirect/namespace_redirect.h"

namespace tarnwick::redirect {

std::vector<int> NamespaceListeners::descriptors() const {
  return {tcp4.get(), tcp6.get(), dnsUdp4.get(), dnsTcp4.get(), dnsUdp6.get(), dnsTcp6.get()};
}

NamespaceListeners NamespaceListeners::fromDescriptors(const std::vector<int>& fds) {
  // A position past the end of the list gives -1, an absent listener.
  auto at = [&fds](std::size_t i) { return UniqueFd(i < fds.size() ? fds[i] : -1); };
  return NamespaceListeners{at(0), at(1), at(2), at(3), at(4), at(5)};
}

}  // namespace tarnwick::redirect
