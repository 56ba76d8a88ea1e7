#pragma once

// TEMPORARY: minimal stand-ins for the configuration store (config/config.h) and the
// terminal output helpers (display/display.h), which are being written alongside this
// code. Once both exist: include them where this file is included, delete this file and
// stand_ins.cpp. Code in namespace tarnwick::cli already spells config::Config,
// config::Load and display::Error, so nothing else changes.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace tarnwick::cli::stand_in {

/// TEMPORARY: the part of the configuration record the command line needs.
struct Config {
  std::string APIKey;
  /// A non-empty --api-key value replaces the API key.
  void ApplyFlag(std::string_view apiKey);
};

/// TEMPORARY: an empty configuration; reads no file.
Result<Config> Load();

/// TEMPORARY: writes "✗ " and text as one line on standard error (red cross when
/// standard output is a colour terminal).
void writeErrorLine(std::string_view text);

template <class... A>
void Error(fmt::format_string<A...> format, A&&... args) {
  writeErrorLine(fmt::format(format, std::forward<A>(args)...));
}

}  // namespace tarnwick::cli::stand_in

namespace tarnwick::cli {
namespace config = stand_in;   // TEMPORARY
namespace display = stand_in;  // TEMPORARY
}  // namespace tarnwick::cli
