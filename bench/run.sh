#!/usr/bin/env bash
# The benchmark in one command (see bench/README.md): installs the peer
# proxies, builds the tools in release mode into build-bench/, runs
# bench/run.py and keeps its figures in bench/results/. Options pass on to
# run.py, e.g. bench/run.sh --rounds 3 --hold 1000.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF
targets=(tarnwick-gateway tarnwick-bench-load)
[ -f src/proxy/server.h ] && targets+=(tarnwick-bench-proxy)
cmake --build build-bench -j2 --target "${targets[@]}"

mkdir -p bench/results
exec /usr/bin/python3 bench/run.py --build-dir build-bench \
  --json "bench/results/$(date +%Y%m%d-%H%M%S).json" "$@"
