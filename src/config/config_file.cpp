/*
 * Reads and writes the configuration record as TOML text. decodeConfig parses with toml++ and
 * turns a parse exception into a failure that carries its line and column. readFields then copies
 * each known key into the record through typed readers, which skip absent keys and stop at the
 * first wrong type or out-of-range value. encodeConfig first checks that every string field is
 * UTF-8, then writes one `key = value` line per field, quoting strings with tomlBasicString.
 */
#include "config/config_file.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <cctype>
#include <limits>

#include "common/utf8.h"

namespace tarnwick::config {
namespace {

// Lower-cases only the first byte, so a parser description fits after the "line L, column C: "
// prefix, for example "Expected" becomes "expected".
std::string lowerFirst(std::string_view text) {
  std::string out(text);
  if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

// Used for both sides of a type error. Every node type not listed falls to the default text.
const char* typeName(toml::node_type type) {
  switch (type) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a float";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    default:
      return "a date or time";
  }
}

Error wrongType(std::string_view key, const toml::node& node, toml::node_type wanted) {
  return Error(fmt::format("line {}: {} must be {}, not {}", node.source().begin.line, key, typeName(wanted),
                           typeName(node.type())));
}

// Each reader leaves `out` alone when the key is absent.
Status readString(const toml::table& table, std::string_view key, std::string& out) {
  const toml::node* node = table.get(key);
  if (!node) return {};
  if (!node->is_string()) return fail(wrongType(key, *node, toml::node_type::string));
  out = node->as_string()->get();
  return {};
}

// The bounds are inclusive. A value outside them fails and `out` is left unchanged.
Status readInteger(const toml::table& table, std::string_view key, std::int64_t min, std::int64_t max,
                   std::int64_t& out) {
  const toml::node* node = table.get(key);
  if (!node) return {};
  if (!node->is_integer()) return fail(wrongType(key, *node, toml::node_type::integer));
  const std::int64_t value = node->as_integer()->get();
  if (value < min || value > max) {
    return fail(fmt::format("line {}: {} is out of range", node->source().begin.line, key));
  }
  out = value;
  return {};
}

Status readBool(const toml::table& table, std::string_view key, bool& out) {
  const toml::node* node = table.get(key);
  if (!node) return {};
  if (!node->is_boolean()) return fail(wrongType(key, *node, toml::node_type::boolean));
  out = node->as_boolean()->get();
  return {};
}

Status readFields(const toml::table& table, Config& config) {
  constexpr auto kIntMin = std::numeric_limits<int>::min(), kIntMax = std::numeric_limits<int>::max();
  constexpr auto kInt64Min = std::numeric_limits<std::int64_t>::min();
  constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();
  // The port is read into a 64-bit local because readInteger writes an int64. The int bounds
  // passed on the port line make the later narrowing cast lossless.
  std::int64_t port = config.DefaultPort;

  // Keys are read in order and the first failure returns at once. Fields read before it have
  // already been replaced, so a failed decode can leave the record partly updated.
  if (auto s = readString(table, "api_key", config.APIKey); !s) return s;
  if (auto s = readString(table, "default_country", config.DefaultCountry); !s) return s;
  if (auto s = readInteger(table, "default_port", kIntMin, kIntMax, port); !s) return s;
  if (auto s = readString(table, "default_type", config.DefaultType); !s) return s;
  if (auto s = readString(table, "default_protocol", config.DefaultProtocol); !s) return s;
  if (auto s = readString(table, "api_url", config.APIURL); !s) return s;
  if (auto s = readString(table, "log_level", config.LogLevel); !s) return s;
  if (auto s = readBool(table, "usage_warnings", config.UsageWarnings); !s) return s;
  if (auto s = readInteger(table, "auto_disconnect_at", kInt64Min, kInt64Max, config.AutoDisconnect); !s)
    return s;
  if (auto s = readBool(table, "isolate", config.Isolate); !s) return s;
  // The port is stored only after every key has passed. A failure on a later key leaves
  // DefaultPort as it was, even though earlier strings changed.
  config.DefaultPort = static_cast<int>(port);
  return {};
}

}  // namespace

std::string tomlBasicString(std::string_view text) {
  std::string out = "\"";
  // Bytes of 0x80 and above reach the default branch and are copied unchanged, so multibyte UTF-8
  // passes through as is.
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

Result<std::string> encodeConfig(const Config& config) {
  const std::pair<std::string_view, const std::string*> strings[] = {
      {"api_key", &config.APIKey},           {"default_country", &config.DefaultCountry},
      {"default_type", &config.DefaultType}, {"default_protocol", &config.DefaultProtocol},
      {"api_url", &config.APIURL},           {"log_level", &config.LogLevel}};
  // Checked first because tomlBasicString copies non-ASCII bytes unchanged. Invalid UTF-8 would
  // otherwise produce a file the parser rejects.
  for (const auto& [key, value] : strings) {
    if (!utf8::isValid(*value)) return fail(fmt::format("{} is not valid UTF-8", key));
  }

  std::string out;
  out += fmt::format("api_key = {}\n", tomlBasicString(config.APIKey));
  // An empty country is left out rather than written as "". Decoding keeps absent keys, so reading
  // the file back leaves the record's current country in place.
  if (!config.DefaultCountry.empty()) {
    out += fmt::format("default_country = {}\n", tomlBasicString(config.DefaultCountry));
  }
  out += fmt::format("default_port = {}\n", config.DefaultPort);
  out += fmt::format("default_type = {}\n", tomlBasicString(config.DefaultType));
  out += fmt::format("default_protocol = {}\n", tomlBasicString(config.DefaultProtocol));
  out += fmt::format("api_url = {}\n", tomlBasicString(config.APIURL));
  out += fmt::format("log_level = {}\n", tomlBasicString(config.LogLevel));
  // fmt writes a bool as true or false, which are the TOML boolean spellings.
  out += fmt::format("usage_warnings = {}\n", config.UsageWarnings);
  out += fmt::format("auto_disconnect_at = {}\n", config.AutoDisconnect);
  // Written only when true. A missing key leaves Isolate as it was on decode.
  if (config.Isolate) out += "isolate = true\n";
  return out;
}

Status decodeConfig(std::string_view text, Config& config) {
  toml::table table;
  try {
    // toml::parse reports a syntax error by throwing parse_error, caught below. Nothing in
    // `config` is touched until parsing succeeds.
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return fail(fmt::format("line {}, column {}: {}", e.source().begin.line, e.source().begin.column,
                            lowerFirst(e.description())));
  }
  return readFields(table, config);
}

}  // namespace tarnwick::config
