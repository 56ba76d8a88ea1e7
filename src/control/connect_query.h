#pragma once

#include <string_view>

#include "api/records.h"

namespace httplib {
struct Request;
}  // namespace httplib

namespace tarnwick::control {

/// What a /connect request asks the service for: "country" normalised, "city"
/// trimmed, "iptype" trimmed and lower-cased (`defaultType` when it is empty),
/// sticky only for "sticky=1". Validates nothing.
api::SessionCreateRequest connectRequestOf(const httplib::Request& req, std::string_view defaultType);

}  // namespace tarnwick::control
