#pragma once

#include <httplib.h>

#include <string>

namespace tarnwick::control {

/// A plain-text reply (UTF-8) with `status`.
inline void replyText(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "text/plain; charset=utf-8");
}

/// A one-word route answer of /healthcheck and /route-check: no line end.
inline void replyRouteAnswer(httplib::Response& res, const std::string& answer) {
  res.status = 200;
  res.set_content(answer, "text/plain");
}

}  // namespace tarnwick::control
