/*
 * Reads a /connect request's query parameters into a session-create request. The IP type goes
 * through an ASCII lower-casing helper.
 */
#include "control/connect_query.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

#include "common/trim.h"
#include "config/validate.h"

namespace tarnwick::control {
namespace {

std::string lowerASCII(std::string text) {
  // The lambda takes unsigned char, so std::tolower never sees a negative byte.
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

api::SessionCreateRequest connectRequestOf(const httplib::Request& req, std::string_view defaultType) {
  std::string ipType = lowerASCII(trimmed(req.get_param_value("iptype")));
  // For example, " Mobile " becomes "mobile", and a blank value falls back to defaultType.
  if (ipType.empty()) ipType = defaultType;
  return {config::NormalizeCountry(req.get_param_value("country")), trimmed(req.get_param_value("city")),
          std::move(ipType), req.get_param_value("sticky") == "1"};
}

}  // namespace tarnwick::control
