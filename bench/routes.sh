#!/usr/bin/env bash
# What routes named in the proxy user name cost (see bench/README.md): builds the program, the
# simulator and the load client in release mode into build-bench/, then runs bench/routes.py.
# Options pass on to it.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF
cmake --build build-bench -j2 --target tarnwick tarnwick-sim tarnwick-bench-load
exec /usr/bin/python3 bench/routes.py --build-dir build-bench "$@"
