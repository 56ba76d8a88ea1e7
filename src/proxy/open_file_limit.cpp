#include "proxy/open_file_limit.h"

#include <sys/resource.h>

#include <climits>
#include <mutex>

namespace tarnwick::proxy {

// Raises the soft descriptor limit to the hard one once, keeping the result in function statics so
// later calls return it unchanged.
OpenFileLimit RaiseOpenFileLimit() {
  static std::once_flag once;
  static OpenFileLimit limit;
  std::call_once(once, [] {
    rlimit current{};
    // If getrlimit fails, both fields stay 0.
    if (getrlimit(RLIMIT_NOFILE, &current) != 0) return;
    limit.before = limit.now = current.rlim_cur;
    rlim_t wanted = current.rlim_max;
#if defined(__APPLE__)
    if (wanted == RLIM_INFINITY || wanted > OPEN_MAX) wanted = OPEN_MAX;
#endif
    // Nothing to raise: `now` stays equal to `before`.
    if (wanted <= current.rlim_cur) return;
    rlimit raised = current;
    raised.rlim_cur = wanted;
    // On failure `now` keeps the old soft limit.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.now = wanted;
  });
  return limit;
}

}  // namespace tarnwick::proxy
