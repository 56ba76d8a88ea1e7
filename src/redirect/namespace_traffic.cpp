/*
 * Adapts a namespace's listeners to the proxy's redirected-traffic interface. The proxy takes the
 * two TCP redirect listeners, starts DNS on its event loop with the four DNS listeners, and asks
 * for each accepted connection's target. The DNS server and the target lookup share one name map,
 * so an address given out in a DNS answer can be turned back into its name.
 */
#include "redirect/namespace_traffic.h"

#include <utility>

#include "redirect/connect_target.h"
#include "redirect/dns_server.h"
#include "redirect/name_map.h"

namespace tarnwick::redirect {
namespace {

class NamespaceTraffic final : public proxy::RedirectedTraffic {
 public:
  explicit NamespaceTraffic(NamespaceListeners listeners) : listeners_(std::move(listeners)) {}

  std::vector<UniqueFd> takeListeners() override {
    std::vector<UniqueFd> taken;
    taken.push_back(std::move(listeners_.tcp4));
    taken.push_back(std::move(listeners_.tcp6));
    return taken;
  }

  void startDns(asio::io_context& loop) override {
    dns_ = std::make_unique<DnsServer>(loop, names_);
    // Listeners absent in a namespace without IPv6 are invalid and skipped; each valid one is
    // moved into the server.
    for (UniqueFd* fd : {&listeners_.dnsUdp4, &listeners_.dnsUdp6})
      if (fd->valid()) dns_->serveUdp(std::move(*fd));
    for (UniqueFd* fd : {&listeners_.dnsTcp4, &listeners_.dnsTcp6})
      if (fd->valid()) dns_->serveTcp(std::move(*fd));
  }

  void stopDns() override {
    if (dns_) dns_->stop();
  }

  std::optional<std::string> targetOf(int fd) override {
    Result<Destination> destination = OriginalDestination(fd);
    if (!destination) return std::nullopt;
    return connectTargetFor(*destination, *names_);
  }

  [[nodiscard]] std::size_t mappedNames() const override { return names_->size(); }

 private:
  NamespaceListeners listeners_;
  std::shared_ptr<NameMap> names_ = std::make_shared<NameMap>();
  std::unique_ptr<DnsServer> dns_;
};

}  // namespace

std::unique_ptr<proxy::RedirectedTraffic> namespaceTraffic(NamespaceListeners listeners) {
  return std::make_unique<NamespaceTraffic>(std::move(listeners));
}

}  // namespace tarnwick::redirect
