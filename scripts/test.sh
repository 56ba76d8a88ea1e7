#!/usr/bin/env bash
# Builds tarnwick under the sanitizers and runs every test:
# unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, the
# concurrency tests again under ThreadSanitizer, then the black-box tests and
# the lint and tests of the interactive shell's scripts.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=address,undefined -DTARNWICK_WERROR=ON
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure -j 2 --timeout 300

# Test suites whose names contain "Concurrent" run under ThreadSanitizer too.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=thread -DTARNWICK_WERROR=ON
cmake --build build-tsan --target tarnwick_tests
tsan_run=()
# Kernels with high mmap randomisation confuse ThreadSanitizer; run it without ASLR.
command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null && tsan_run=(setarch "$(uname -m)" -R)
"${tsan_run[@]}" build-tsan/tests/tarnwick_tests --gtest_filter='*Concurrent*'

TARNWICK_BUILD_DIR="$PWD/build-asan" /usr/bin/python3 -m pytest -q tests/blackbox tests/shell
