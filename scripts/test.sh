#!/usr/bin/env bash
# Builds tarnwick and runs every test, as CI does: unit tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, the concurrency suites under ThreadSanitizer, the
# unit tests again built with Clang and libc++ (the macOS toolchain), the fuzz
# targets fed their corpora, every object compiled for macOS arm64 (with zig), the
# black-box tests and the tests of the interactive shell's scripts, then the Release
# build users make (its program self-contained, as the npm packages ship it), the demo
# on it, and the npm packages installed from a local registry. Warnings are errors
# here. Each step prints its time, and a table of them closes the run.
set -euo pipefail
cd "$(dirname "$0")/.."

timings=()
# step NAME COMMAND...: runs one step and notes how long it took.
step() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  local took=$((SECONDS - start))
  timings+=("$(printf '%-36s %5d s' "$name" "$took")")
  echo "== $name: $took s"
}
print_timings() {
  local status=$?
  echo
  echo "== step times (total ${SECONDS} s)"
  printf '%s\n' "${timings[@]}"
  return "$status"
}
trap print_timings EXIT

# Kernels with high mmap randomisation confuse ThreadSanitizer; run it without ASLR.
tsan_run=()
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  tsan_run=(setarch "$(uname -m)" -R)
fi
# build DIR TARGET CMAKE_OPTION...: configures DIR with warnings as errors and builds TARGET.
build() {
  local dir=$1 target=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DTARNWICK_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" --target "$target"
}

step "install dependencies" scripts/install-deps.sh

step "asan+ubsan build" build build-asan all -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=address,undefined
step "unit tests (asan+ubsan)" ctest --test-dir build-asan --output-on-failure -j 2 --timeout 300

step "tsan build (concurrency suites)" build build-tsan tarnwick_concurrent_tests -DCMAKE_BUILD_TYPE=Debug \
  -DTARNWICK_SANITIZE=thread
step "concurrency tests (tsan)" "${tsan_run[@]}" build-tsan/tests/tarnwick_concurrent_tests --gtest_filter='*Concurrent*'

# The toolchain macOS builds with: Clang and libc++ (Debian's clang-16 and libc++-16 stand in),
# taking the POSIX fallbacks that other systems run. What needs cpp-httplib's implementation is
# compiled but not linked there (CONTRIBUTING.md).
step "clang+libc++ build (portable)" build build-clang all -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER=clang++-16 -DTARNWICK_LIBCXX=ON -DTARNWICK_PORTABLE=ON
step "unit tests (clang+libc++)" ctest --test-dir build-clang --output-on-failure -j 2 --timeout 300

# The libFuzzer targets (clang), each fed its corpora once: a target that no longer builds fails here.
step "fuzz targets (build, corpora)" scripts/fuzz.sh --runs 0

# macOS on Apple silicon, as users run it: every object of the program, its tests, the
# simulator, the benchmarks and the fuzz replays, compiled by zig's Clang with the macOS
# headers and libc++ it bundles (its lockfile pins zig 0.11.0). Nothing is linked: there
# are no macOS builds of OpenSSL and libcurl here (CONTRIBUTING.md).
step "macOS arm64 zig (npm ci)" npm ci --prefix tools/zig --no-audit --no-fund
step "macOS arm64 compile" build build-macos tarnwick_objects \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-macos-zig.cmake -DTARNWICK_OBJECTS_ONLY=ON

# The official MCP client that drives `tarnwick mcp` in the black-box tests, as its lockfile pins it.
step "mcp test client (npm ci)" npm ci --prefix tests/mcp_client --no-audit --no-fund

step "black-box tests" env TARNWICK_BUILD_DIR="$PWD/build-asan" /usr/bin/python3 -m pytest -q tests/blackbox tests/shell

# What users build and run: the Release build, its program linked self-contained as the npm
# packages ship it (the rest of the tree links the system's libraries from the same objects:
# cmake/SelfContained.cmake), and its main job.
step "release build" build build-release all -DCMAKE_BUILD_TYPE=Release -DTARNWICK_SELF_CONTAINED=ON
step "demo (release)" env TARNWICK_BUILD_DIR="$PWD/build-release" scripts/demo.sh

# The npm packages as users install them: packed from the release build, published to a local
# registry (verdaccio, as its lockfile pins it, on loopback), installed, updated and removed.
step "npm registry (npm ci)" npm ci --prefix tests/npm_registry --no-audit --no-fund
step "npm packages (release)" env TARNWICK_BUILD_DIR="$PWD/build-release" /usr/bin/python3 -m pytest -q \
  tests/blackbox/test_npm_install.py
