#pragma once

#include <string>

#include "common/error.h"

namespace tarnwick::process {

/// The absolute path of this program's executable file.
Result<std::string> ownExecutablePath();

}  // namespace tarnwick::process
