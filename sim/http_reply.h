#pragma once

#include <httplib.h>

#include <optional>

#include "api/json_codec.h"
#include "sim/service.h"

namespace tarnwick::sim {

/// Answers `status` with a JSON body.
void replyJson(httplib::Response& res, int status, const api::Json& body);

/// Answers a refusal with the service's error object {"message", "code"}.
void replyRefusal(httplib::Response& res, const Refusal& refusal);

/// Answers 200 with the record's JSON, or the refusal.
template <class Record>
void replyAnswer(httplib::Response& res, const Answer<Record>& answer) {
  if (!answer) return replyRefusal(res, answer.error());
  replyJson(res, 200, toJson(*answer));
}

/// The request body decoded into a record; on failure answers 400 and gives none.
template <class Record>
std::optional<Record> decodeBody(const httplib::Request& req, httplib::Response& res) {
  Record record{};
  Result<api::Json> json = api::parseJson(req.body);
  if (json && api::decodeRecord(*json, record)) return record;
  replyRefusal(res, Refusal{400, "Invalid request body.", "invalid_request"});
  return std::nullopt;
}

}  // namespace tarnwick::sim
