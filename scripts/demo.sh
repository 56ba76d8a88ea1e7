#!/usr/bin/env bash
# Builds tarnwick and the local service simulator, then runs the main job against the
# simulator in a fresh configuration directory: one command through `tarnwick run`, a
# headless `tarnwick proxy` used by another program, and `tarnwick proxy stop`.
# Stops everything it started. TARNWICK_BUILD_DIR picks the build directory (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TARNWICK_BUILD_DIR:-build}
scripts/install-deps.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target tarnwick tarnwick-sim
tarnwick="$build/tarnwick"

work=$(mktemp -d)
sim_pid=""
proxy_pid=""
stop_all() {
  if [ -n "$proxy_pid" ]; then kill "$proxy_pid" 2>/dev/null || true; wait "$proxy_pid" 2>/dev/null || true; fi
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap stop_all EXIT

# wait_for FILE PATTERN: waits (up to 30 s) until FILE holds a line matching PATTERN.
wait_for() {
  for _ in $(seq 300); do
    if grep -q "$2" "$1" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "demo: timed out waiting for $1" >&2
  return 1
}

# The simulator prints its API URL, then the address of its gateway.
"$build/tarnwick-sim" --port 0 --quiet >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
wait_for "$work/sim.out" '^127\.0\.0\.1:'
api_url=$(sed -n 1p "$work/sim.out")
echo "== simulator at $api_url, gateway at $(sed -n 2p "$work/sim.out")"

# A fresh configuration directory with the simulator's seeded demo account.
export TARNWICK_HOME="$work/home"
mkdir -m 700 "$TARNWICK_HOME"
cat >"$TARNWICK_HOME/config.toml" <<EOF
api_key = "tw_demo0000000000000000000000000000000000000000000000000000000000"
api_url = "$api_url"
EOF
chmod 600 "$TARNWICK_HOME/config.toml"
# The simulator's gateway answers the IP-echo host itself.
export TARNWICK_IP_ECHO_URLS="http://echo.tarnwick.test/ip"
unset HTTP_PROXY HTTPS_PROXY http_proxy https_proxy

echo
echo "== tarnwick run US -- curl -s http://echo.tarnwick.test/ip"
"$tarnwick" run US -- curl -s http://echo.tarnwick.test/ip
echo

echo "== tarnwick proxy --country DE (in the background)"
"$tarnwick" proxy --country DE >"$work/proxy.json" 2>"$work/proxy.err" &
proxy_pid=$!
wait_for "$work/proxy.json" '^}'
cat "$work/proxy.json"
proxy_url=$(sed -n 's/.*"proxy_url": "\(.*\)".*/\1/p' "$work/proxy.json")
echo "-- curl -x $proxy_url http://echo.tarnwick.test/ip"
curl -s -x "$proxy_url" http://echo.tarnwick.test/ip
echo
echo

echo "== tarnwick proxy stop"
"$tarnwick" proxy stop
wait "$proxy_pid"
proxy_pid=""
echo "-- the proxy's own report:"
cat "$work/proxy.err"
