#!/usr/bin/env bash
# scripts/npm-pack.sh [--version VERSION] BUILD_DIR OUT_DIR
#
# Packs the npm packages from a self-contained build (-DTARNWICK_SELF_CONTAINED=ON):
# the main package `tarnwick` (its command, install step, manual page) and this
# platform's package `@tarnwick/<os>-<cpu>` (the program, stripped, its manual page
# and shell completions), as `npm pack` tarballs in OUT_DIR. The version is the
# program's own (`tarnwick --version`); --version gives the packages another (tests
# publish an update of the same program that way). It refuses a program that needs
# more than a fresh system has:
#   Linux: glibc's libraries and libcurl.so.4 (libstdc++, libgcc and OpenSSL static).
#   macOS: what the system ships (/usr/lib: libSystem, libc++, libcurl, libz;
#     /System/Library/Frameworks). The build links OpenSSL statically from
#     Homebrew's openssl@3 (its libssl.a and libcrypto.a); fmt is compiled in, and
#     Homebrew's toml++ and cpp-httplib are header-only there.
# The tarballs' names are printed, one a line: the main package's first.
set -euo pipefail
cd "$(dirname "$0")/.."

version=
if [ "${1:-}" = "--version" ]; then
  version=${2:?--version needs a value}
  shift 2
fi
build=${1:?usage: scripts/npm-pack.sh [--version VERSION] BUILD_DIR OUT_DIR}
out=${2:?usage: scripts/npm-pack.sh [--version VERSION] BUILD_DIR OUT_DIR}
program=$build/tarnwick
docs=$build/docs

fail() {
  echo "npm-pack: $*" >&2
  exit 1
}
[ -x "$program" ] || fail "no program at $program"
grep -q '^TARNWICK_SELF_CONTAINED:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null ||
  fail "$build is not a self-contained build (configure it with -DTARNWICK_SELF_CONTAINED=ON)"
for doc in tarnwick.1 tarnwick.bash _tarnwick tarnwick.fish; do
  [ -f "$docs/$doc" ] || fail "no $docs/$doc (build the target tarnwick_docs)"
done

case "$(uname -s)" in
  Linux) os=linux ;;
  Darwin) os=darwin ;;
  *) fail "no npm package for $(uname -s)" ;;
esac
case "$(uname -m)" in
  x86_64 | amd64) cpu=x64 ;;
  aarch64 | arm64) cpu=arm64 ;;
  *) fail "no npm package for $(uname -m)" ;;
esac
platform=$os-$cpu

# What the program needs from the system, checked against what a fresh one has.
if [ "$os" = linux ]; then
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  extra=$(grep -Ev '^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|ld-linux-.*\.so\.[0-9]|libcurl\.so\.4)$' <<<"$needed" || true)
else
  needed=$(otool -L "$program" | tail -n +2 | awk '{print $1}')
  extra=$(grep -Ev '^(/usr/lib/|/System/Library/Frameworks/)' <<<"$needed" || true)
fi
[ -z "$extra" ] || fail "$program needs libraries a fresh system lacks: $(tr '\n' ' ' <<<"$extra")"

if [ -z "$version" ]; then
  version=$("$program" --version | sed -n '1s/^tarnwick //p')
fi
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "not a release version: '$version'"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$out"
out=$(cd "$out" && pwd)

# set_version PACKAGE_DIR: the package's version, and that of the platform packages it depends on.
set_version() {
  VERSION=$version node -e '
    const fs = require("node:fs");
    const file = process.argv[1];
    const pkg = JSON.parse(fs.readFileSync(file, "utf8"));
    pkg.version = process.env.VERSION;
    for (const name of Object.keys(pkg.optionalDependencies ?? {})) pkg.optionalDependencies[name] = process.env.VERSION;
    fs.writeFileSync(file, JSON.stringify(pkg, null, 2) + "\n");
  ' "$1/package.json"
}

main=$stage/tarnwick
cp -R packaging/npm/tarnwick "$main"
mkdir -p "$main/man"
cp "$docs/tarnwick.1" "$main/man/tarnwick.1"
set_version "$main"

native=$stage/$platform
cp -R "packaging/npm/platforms/$platform" "$native"
mkdir -p "$native/bin" "$native/share/man/man1" "$native/share/bash-completion/completions" \
  "$native/share/zsh/site-functions" "$native/share/fish/vendor_completions.d"
if [ "$os" = linux ]; then
  strip -o "$native/bin/tarnwick" "$program"
else
  cp "$program" "$native/bin/tarnwick"
  strip -x "$native/bin/tarnwick"
fi
chmod 0755 "$native/bin/tarnwick"
cp "$docs/tarnwick.1" "$native/share/man/man1/tarnwick.1"
cp "$docs/tarnwick.bash" "$native/share/bash-completion/completions/tarnwick"
cp "$docs/_tarnwick" "$native/share/zsh/site-functions/_tarnwick"
cp "$docs/tarnwick.fish" "$native/share/fish/vendor_completions.d/tarnwick.fish"
set_version "$native"

for dir in "$main" "$native"; do
  (cd "$dir" && npm pack --silent --pack-destination "$out") | sed "s|^|$out/|"
done
