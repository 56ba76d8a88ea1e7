/*
 * Writes JSON answers: replyJson sets the status and a compact body, replacing invalid UTF-8, and
 * replyRefusal wraps a refusal in the error object.
 */
#include "sim/http_reply.h"

namespace tarnwick::sim {

void replyJson(httplib::Response& res, int status, const api::Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, api::Json::error_handler_t::replace), "application/json");
}

void replyRefusal(httplib::Response& res, const Refusal& refusal) {
  replyJson(res, refusal.status, {{"message", refusal.message}, {"code", refusal.code}});
}

}  // namespace tarnwick::sim
