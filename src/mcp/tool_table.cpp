// The tools' names, descriptions, schemas and annotations. The schemas are what the
// dispatcher checks arguments against, and what clients check results against.
#include "mcp/tool_table.h"

#include <algorithm>
#include <string>

namespace tarnwick::mcp {
namespace {

// clang-format off
constexpr const char* kNoArguments = R"json({"type": "object", "properties": {}, "additionalProperties": false})json";

// These are the figures of an ended route. expand splices this text wherever FIGURES appears: as
// the whole output schema of disconnect, and as connect's "replaced" property. connect does not
// list "replaced" in its required names, so a first connect may leave it out.
constexpr const char* kFigures = R"json({
  "type": "object",
  "properties": {
    "session_id": {"type": "string"},
    "duration_sec": {"type": "integer", "description": "Seconds the route was open, over all its rotations"},
    "bytes_total": {"type": "integer", "description": "Bytes carried, both ways, over all its rotations"},
    "cost_usd": {"type": "number", "description": "What the route cost, in US dollars"},
    "balance_usd": {"type": "number", "description": "The account's balance afterwards"}
  },
  "required": ["session_id", "duration_sec", "bytes_total", "cost_usd", "balance_usd"]
})json";

// One row per tool. input and output are JSON text, parsed only when toolTable first runs. The
// three flags become readOnlyHint, destructiveHint and idempotentHint, in that order.
struct Entry {
  const char* name;
  const char* title;
  const char* description;
  const char* input;
  const char* output;
  bool readOnly;
  bool destructive;
  bool idempotent;
};

// toolTable keeps this order. Input schemas here use only what checkSchema handles. For example,
// fetch's "headers" object has no properties, so each header is checked against
// additionalProperties and may fail as "headers.Accept must be a string". A wrong connect ip_type
// fails as "ip_type must be one of residential, datacenter, mix". Every input that declares
// additionalProperties false rejects unknown arguments by name.
const Entry kEntries[] = {
    {"list_countries", "List countries",
     "Lists the countries where exit IPs are available, with the number of residential and datacenter "
     "exit nodes in each. Free: spends no credit.",
     kNoArguments,
     R"json({"type": "object", "properties": {"countries": {"type": "array", "items": {"type": "object",
         "properties": {"code": {"type": "string"}, "name": {"type": "string"},
                        "residential": {"type": "integer"}, "datacenter": {"type": "integer"},
                        "cities": {"type": "integer", "description": "Number of cities listed"}},
         "required": ["code", "name", "residential", "datacenter", "cities"]}}},
         "required": ["countries"]})json",
     true, false, true},
    {"list_cities", "List cities of a country",
     "Lists the cities of one country where exit IPs are available, with their residential and "
     "datacenter node counts. Free: spends no credit.",
     R"json({"type": "object", "properties": {"country": {"type": "string",
         "description": "ISO 3166-1 alpha-2 country code, e.g. US, DE, JP (UK is read as GB)"}},
         "required": ["country"], "additionalProperties": false})json",
     R"json({"type": "object", "properties": {"country": {"type": "string"}, "name": {"type": "string"},
         "cities": {"type": "array", "items": {"type": "object", "properties": {"name": {"type": "string"},
           "residential": {"type": "integer"}, "datacenter": {"type": "integer"}},
           "required": ["name", "residential", "datacenter"]}}},
         "required": ["country", "name", "cities"]})json",
     true, false, true},
    {"balance", "Account balance",
     "Shows the account's credit in US dollars and the price per gigabyte of residential and datacenter "
     "traffic. Free: spends no credit.",
     kNoArguments,
     R"json({"type": "object", "properties": {"email": {"type": "string"}, "balance_usd": {"type": "number"},
         "low_balance": {"type": "boolean"}, "rates": {"type": "object", "properties": {
           "residential_per_gb": {"type": "number"}, "datacenter_per_gb": {"type": "number"}},
           "required": ["residential_per_gb", "datacenter_per_gb"]}},
         "required": ["email", "balance_usd", "low_balance", "rates"]})json",
     true, false, true},
    {"connect", "Open a route (spends credit)",
     "Opens a route to the internet through an exit IP in the given country (and city, best effort) and "
     "returns local proxy URLs (HTTP and SOCKS5) that any program on this machine can use, with the exit IP. Spends "
     "credit: traffic through the route is billed per gigabyte until `disconnect`. Replaces the current "
     "route, if any (its figures are returned as `replaced`).",
     R"json({"type": "object", "properties": {
         "country": {"type": "string", "description": "ISO 3166-1 alpha-2 country code, e.g. US, DE, JP (UK is read as GB)"},
         "city": {"type": "string", "description": "City name, best effort; see list_cities"},
         "ip_type": {"type": "string", "enum": ["residential", "datacenter", "mix"],
                     "description": "Kind of exit IP; residential unless configured otherwise"}},
         "required": ["country"], "additionalProperties": false})json",
     R"json({"type": "object", "properties": {
         "session_id": {"type": "string"}, "country": {"type": "string"}, "city": {"type": "string"},
         "type": {"type": "string"}, "exit_ip": {"type": "string"},
         "proxy_url": {"type": "string", "description": "HTTP proxy on 127.0.0.1 for HTTP_PROXY and HTTPS_PROXY"},
         "socks_url": {"type": "string", "description": "The same proxy as SOCKS5 (socks5h://, names resolved at the exit), for ALL_PROXY"},
         "balance_usd": {"type": "number"}, "low_balance": {"type": "boolean"},
         "replaced": FIGURES},
         "required": ["session_id", "country", "city", "type", "exit_ip", "proxy_url", "socks_url", "balance_usd", "low_balance"]})json",
     false, false, false},
    {"rotate", "New exit IP (spends credit)",
     "Gives the current route a new exit IP in the same country, city and IP type. The proxy URL stays "
     "the same. Spends credit like the route itself.",
     kNoArguments,
     R"json({"type": "object", "properties": {"session_id": {"type": "string"}, "exit_ip": {"type": "string"},
         "previous_exit_ip": {"type": "string"}, "country": {"type": "string"}},
         "required": ["session_id", "exit_ip", "previous_exit_ip", "country"]})json",
     false, false, false},
    {"status", "Route status",
     "Shows the current route (state, exit IP, proxy URL, bytes and estimated cost so far), what this "
     "server has spent over its life, and what its caps (--max-bytes, --max-spend) still allow. Free.",
     kNoArguments,
     R"json({"type": "object", "properties": {
         "route": {"type": "string", "enum": ["none", "healthy", "dead", "depleted"],
                   "description": "none: no route; dead or depleted: the route refuses traffic (see reason)"},
         "reason": {"type": "string", "description": "Why there is no working route, when there is none"},
         "session_id": {"type": "string"}, "country": {"type": "string"}, "city": {"type": "string"},
         "type": {"type": "string"}, "exit_ip": {"type": "string"}, "proxy_url": {"type": "string"},
         "bytes": {"type": "integer", "description": "Bytes carried by the current route"},
         "cost_usd": {"type": ["number", "null"], "description": "Estimated cost of the current route"},
         "spent_bytes": {"type": "integer", "description": "Bytes carried by every route of this server"},
         "spent_usd": {"type": ["number", "null"], "description": "What every route of this server cost (estimated while one is open)"},
         "remaining_bytes": {"type": ["integer", "null"], "description": "What --max-bytes still allows; null without the cap"},
         "remaining_usd": {"type": ["number", "null"], "description": "What --max-spend still allows; null without the cap"}},
         "required": ["route", "reason", "session_id", "country", "city", "type", "exit_ip", "proxy_url",
                      "bytes", "cost_usd", "spent_bytes", "spent_usd", "remaining_bytes", "remaining_usd"]})json",
     true, false, true},
    {"disconnect", "Close the route",
     "Closes the current route and ends its billing; returns the route's figures (duration, bytes and "
     "cost over all its rotations) and the balance afterwards.",
     kNoArguments, "FIGURES", false, true, true},
    {"fetch", "Fetch a URL through the route (spends credit)",
     "Sends one HTTP(S) request through the current route, so the server sees the route's exit IP, and "
     "returns the status, headers and body; with country (and city) through a route of that place instead, "
     "opened on first use and ended after 5 minutes unused, billed and capped like the current one. "
     "Never sent directly: without a route it fails. Redirects are "
     "not followed. Text bodies are cut after 100000 bytes and binary bodies (as base64) after 48000 "
     "bytes, with a note. Spends credit for the bytes it carries.",
     R"json({"type": "object", "properties": {
         "url": {"type": "string", "description": "http:// or https:// URL"},
         "method": {"type": "string", "enum": ["GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"]},
         "headers": {"type": "object", "additionalProperties": {"type": "string"},
                     "description": "Request headers, name to value"},
         "body": {"type": "string", "description": "Request body (text)"},
         "country": {"type": "string", "description": "Fetch from an exit IP in this country instead (ISO code; a route of its own, opened on first use, behind the current one)"},
         "city": {"type": "string", "description": "With country (or the current route's country): a city, best effort"}},
         "required": ["url"], "additionalProperties": false})json",
     R"json({"type": "object", "properties": {
         "url": {"type": "string"}, "status": {"type": "integer"},
         "headers": {"type": "object", "additionalProperties": {"type": "string"},
                     "description": "Response headers, lower-case names; repeated ones joined with a comma"},
         "body": {"type": "string"}, "body_encoding": {"type": "string", "enum": ["text", "base64"]},
         "body_bytes": {"type": "integer", "description": "Bytes of the body received"},
         "truncated": {"type": "boolean"}, "note": {"type": "string"}},
         "required": ["url", "status", "headers", "body", "body_encoding", "body_bytes", "truncated", "note"]})json",
     false, true, false},
};
// clang-format on

// The figures of an ended route appear in two results; they are written once.
std::string expand(std::string text) {
  // Each search starts again from the front. That ends because kFigures holds no "FIGURES" of its
  // own. The text "FIGURES" alone becomes the whole object; the text "replaced": FIGURES becomes a
  // nested object.
  const std::string placeholder = "FIGURES";
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
    text.replace(at, placeholder.size(), kFigures);
  }
  return text;
}

// Json::parse throws on malformed text. Since this runs while the static table is built, a bad
// schema string surfaces on the first toolTable call.
ToolSpec specOf(const Entry& entry) {
  Json definition;
  definition["name"] = entry.name;
  definition["title"] = entry.title;
  definition["description"] = entry.description;
  definition["inputSchema"] = Json::parse(expand(entry.input));
  definition["outputSchema"] = Json::parse(expand(entry.output));
  // openWorldHint is true for every tool. The title appears both at the top level and inside the
  // annotations.
  definition["annotations"] = {{"title", entry.title},
                               {"readOnlyHint", entry.readOnly},
                               {"destructiveHint", entry.destructive},
                               {"idempotentHint", entry.idempotent},
                               {"openWorldHint", true}};
  return {entry.name, std::move(definition)};
}

}  // namespace

const std::vector<ToolSpec>& toolTable() {
  // Built once, on first use, with thread-safe static initialisation. The vector is never changed
  // afterwards, so references and pointers into it stay valid for the life of the program.
  static const std::vector<ToolSpec> table = [] {
    std::vector<ToolSpec> specs;
    for (const Entry& entry : kEntries) specs.push_back(specOf(entry));
    return specs;
  }();
  return table;
}

const ToolSpec* findTool(std::string_view name) {
  const std::vector<ToolSpec>& table = toolTable();
  // This is a linear, case-sensitive match on the exact name. An unknown name gives nullptr, and a
  // found tool's pointer points into the static table.
  auto it = std::find_if(table.begin(), table.end(), [&](const ToolSpec& spec) { return spec.name == name; });
  return it == table.end() ? nullptr : &*it;
}

}  // namespace tarnwick::mcp
