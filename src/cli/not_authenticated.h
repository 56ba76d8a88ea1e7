#pragma once

#include "common/error.h"

namespace tarnwick::cli {

/// Tells the user to log in and gives the "not authenticated" error.
Error notAuthenticated();

}  // namespace tarnwick::cli
