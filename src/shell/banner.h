#pragma once

#include <string>

namespace tarnwick::shell {

/// The banner of interactive mode, on standard output: the name and `version`, then the
/// first commands to try.
void printBanner(const std::string& version);

/// The banner's text as printBanner writes it.
std::string bannerText(const std::string& version);

}  // namespace tarnwick::shell
