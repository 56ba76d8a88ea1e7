#!/usr/bin/env bash
# scripts/httplib-source.sh OUT_DIR
#
# Writes OUT_DIR/httplib.cc: the implementation of the cpp-httplib that the system
# has installed, for a program that must not need its shared library (the
# self-contained build, TARNWICK_SELF_CONTAINED). Debian ships cpp-httplib only as
# a shared library whose header declares; its source package holds upstream's
# single header and the script that splits it into that header and this file. So
# the file comes from Debian's own source package, of the exact version installed
# (with Debian's patches applied), is split the way Debian's build splits it, and
# is checked to pair with the installed header (one start-up cost is left out:
# below). apt works in a private state
# folder: the system's package lists and sources are left as they are.
set -euo pipefail

out=${1:?usage: scripts/httplib-source.sh OUT_DIR}
header=/usr/include/httplib.h
version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev 2>/dev/null) || {
  echo "httplib-source: libcpp-httplib-dev is not installed (scripts/install-deps.sh)" >&2
  exit 1
}
mkdir -p "$out"
stamp="$version without SSLInit"
if [ -f "$out/httplib.cc" ] && [ "$(cat "$out/version" 2>/dev/null)" = "$stamp" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/parts" "$work/lists/partial" "$work/get"
# The source index of the suite the binary package came from.
# shellcheck source=/dev/null
. /etc/os-release
cat >"$work/parts/sources.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: ${VERSION_CODENAME:?}
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/parts"
  -o "Dir::State::Lists=$work/lists" -o Debug::NoDropPrivs=1 -o APT::Sandbox::User=root -q)
apt-get "${apt_options[@]}" update >/dev/null
(cd "$work/get" && apt-get "${apt_options[@]}" source --download-only "cpp-httplib=$version" >/dev/null)
dpkg-source --no-check -x "$work"/get/cpp-httplib_*.dsc "$work/src" >/dev/null
(cd "$work/src" && python3 ./split.py -o "$work/split" >/dev/null)
if ! cmp -s "$work/split/httplib.h" "$header"; then
  echo "httplib-source: the split header of cpp-httplib $version differs from $header" >&2
  exit 1
fi
# One change: no OpenSSL set-up when the program starts. cpp-httplib initialises
# OpenSSL from a static object, which costs every start of the program some 1.5 ms
# (OpenSSL reads its configuration file and error texts) whether or not it ever
# makes a TLS connection; OpenSSL 1.1 and later initialise themselves on first use
# (SSL_CTX_new does), so the object is left out.
if [ "$(grep -c '^static SSLInit sslinit_;$' "$work/split/httplib.cc")" != 1 ]; then
  echo "httplib-source: cpp-httplib $version has no single static SSLInit to leave out" >&2
  exit 1
fi
sed -i 's|^static SSLInit sslinit_;$|// static SSLInit sslinit_;  (left out: OpenSSL initialises itself on first use)|' \
  "$work/split/httplib.cc"
cp "$work/split/httplib.cc" "$out/httplib.cc.part"
mv "$out/httplib.cc.part" "$out/httplib.cc"
cp "$work/src/LICENSE" "$out/LICENSE"
printf '%s\n' "$stamp" >"$out/version"
