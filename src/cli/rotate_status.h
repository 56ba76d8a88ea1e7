#pragma once

namespace tarnwick::cli {

/// Exit statuses of `proxy rotate` besides 0 (rotated) and 1 (any other failure).
inline constexpr int kRotateNoOtherIPsStatus = 3;
inline constexpr int kRotateSessionExpiredStatus = 4;
inline constexpr int kRotateBusyStatus = 5;

}  // namespace tarnwick::cli
