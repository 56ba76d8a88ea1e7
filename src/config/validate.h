#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tarnwick::config {

/// Upper-cases a country text (Unicode) and replaces a known alias ("UK" -> "GB").
/// Does not validate.
std::string NormalizeCountry(std::string_view country);

/// Accepts exactly two ASCII capital letters.
Status ValidateCountry(std::string_view code);

/// Accepts names of at most 100 bytes without control characters or < > " ' ;
Status ValidateCity(std::string_view city);

/// Accepts "", "residential", "datacenter" and "mix".
Status ValidateIPType(std::string_view ipType);

/// Accepts a value equal to one of the allowed values.
Status ValidateFormat(std::string_view value, std::initializer_list<std::string_view> allowed);

}  // namespace tarnwick::config
