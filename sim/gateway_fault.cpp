#include "sim/gateway_fault.h"

#include <array>
#include <utility>

namespace tarnwick::sim {

// Maps an admin fault name to its mode by exact comparison with a fixed table of eight names;
// "partial_head" is the one spelled unlike its enumerator.
Result<GatewayFaultMode> gatewayFaultMode(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, GatewayFaultMode>, 8> kModes{{
      {"none", GatewayFaultMode::none},
      {"refuse", GatewayFaultMode::refuse},
      {"silent", GatewayFaultMode::silent},
      {"garbage", GatewayFaultMode::garbage},
      {"partial_head", GatewayFaultMode::partialHead},
      {"reset", GatewayFaultMode::reset},
      {"close", GatewayFaultMode::close},
      {"stall", GatewayFaultMode::stall},
  }};
  for (const auto& [known, mode] : kModes) {
    if (name == known) return mode;
  }
  // Any other name, case variants included, fails and lists the accepted names.
  return fail("mode must be none, refuse, silent, garbage, partial_head, reset, close or stall");
}

}  // namespace tarnwick::sim
