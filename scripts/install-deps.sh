#!/usr/bin/env bash
# Installs everything tarnwick needs to build, test and benchmark, from the
# system's package manager (apt on Debian/Ubuntu, Homebrew on macOS).
#   scripts/install-deps.sh          build and test dependencies
#   scripts/install-deps.sh --bench  also the proxies the benchmark compares against
set -euo pipefail

want_bench=0
[ "${1:-}" = "--bench" ] && want_bench=1

apt_packages=(
  build-essential cmake ninja-build pkg-config git clang ccache clang-16 libc++-16-dev libc++abi-16-dev
  libcli11-dev libtomlplusplus-dev nlohmann-json3-dev libfmt-dev libexpected-dev
  libssl-dev libcurl4-openssl-dev libasio-dev libcpp-httplib-dev libnftables-dev
  libbrotli-dev zlib1g-dev dpkg-dev xz-utils
  libgtest-dev libgmock-dev
  python3 python3-pytest python3-pexpect curl openssl zsh bash fish shellcheck man-db groff-base
)
apt_bench_packages=(tinyproxy haproxy privoxy squid microsocks dante-server time procps)
# The black-box test of `tarnwick mcp` drives it with a JavaScript client (Node 18 or later
# with npm). A Node that is already there (with its own npm) is kept.
if ! command -v npm >/dev/null 2>&1; then
  apt_packages+=(nodejs npm)
fi

brew_packages=(cmake ninja pkg-config ccache cli11 tomlplusplus nlohmann-json fmt tl-expected
  openssl@3 curl asio cpp-httplib googletest shellcheck node)

missing_apt() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || printf '%s\n' "$p"
  done
}

if command -v apt-get >/dev/null 2>&1; then
  pkgs=("${apt_packages[@]}")
  [ "$want_bench" = 1 ] && pkgs+=("${apt_bench_packages[@]}")
  mapfile -t todo < <(missing_apt "${pkgs[@]}")
  if [ "${#todo[@]}" -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -q
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${todo[@]}"
    if [ "$want_bench" = 1 ]; then
      # The benchmark starts its own instances; the packages' system services stay off.
      for s in tinyproxy haproxy privoxy squid danted; do
        "${sudo_cmd[@]}" service "$s" stop >/dev/null 2>&1 || true
      done
    fi
  fi
elif command -v brew >/dev/null 2>&1; then
  brew install "${brew_packages[@]}"
  [ "$want_bench" = 1 ] && brew install tinyproxy haproxy privoxy squid microsocks dante
  echo "note: black-box tests need pytest and pexpect for python3 (pip3 install pytest pexpect)"
else
  echo "install-deps: neither apt-get nor brew found" >&2
  exit 1
fi
