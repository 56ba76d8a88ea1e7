#!/usr/bin/env bash
# The anchor benchmark's tunnel-rate test alone, for comparing builds and thread counts:
# haproxy (the anchor's configuration) and one `tarnwick proxy` per PROGRAM:THREADS, all chained
# to the anchor's gateway (`relay gw`) through its stub service, measured in interleaved rounds
# (forward and backward in turn) with the anchor's client: 50 clients opening short CONNECT
# tunnels, 20,000 tunnels or 2 s. THREADS 0 keeps the program's default.
#
#   bench/anchor_rate.sh build-release/tarnwick:0 build-release/tarnwick:8
#   ROUNDS=0 IDLE="1000 5000" bench/anchor_rate.sh ...   # KiB per idle tunnel, each on a fresh proxy
#
# ANCHORS names the anchor's directory (default ../shared/bench-anchors). Loopback only.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
anchors=${ANCHORS:-$here/../../shared/bench-anchors}
rounds=${ROUNDS:-5}
[ $# -gt 0 ] || { echo "usage: anchor_rate.sh PROGRAM:THREADS..." >&2; exit 2; }

work=$(mktemp -d -t anchor-rate.XXXXXX)
cp -a "$anchors"/. "$work/bench"
make -s -C "$work/bench"
target_port=18180 gateway_port=18181 haproxy_port=18186 token=benchtoken
auth=$(printf '_:%s' "$token" | base64 -w0)

pids=()
cleanup() {
  exec 3>&-
  kill "${pids[@]}" 2>/dev/null || true
  wait "${pids[@]}" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$work/bench/target" "$target_port" &
pids+=($!)
"$work/bench/relay" gw "$gateway_port" "$token" &
pids+=($!)
cat >"$work/haproxy.cfg" <<EOF
global
    maxconn 9000
defaults
    mode http
    timeout connect 5s
    timeout client 600s
    timeout server 600s
    timeout tunnel 600s
frontend local
    bind 127.0.0.1:$haproxy_port
    http-request set-header Proxy-Authorization "Basic $auth"
    default_backend gateway
backend gateway
    server gw 127.0.0.1:$gateway_port
EOF
exec 3> >(/usr/bin/python3 "$work/bench/stubapi.py" "127.0.0.1:$gateway_port" "$token" >"$work/api.url")
for _ in $(seq 50); do [ -s "$work/api.url" ] && break; sleep 0.1; done

declare -A port pid program threads home
names=()
start_haproxy() {
  haproxy -f "$work/haproxy.cfg" &
  pid[haproxy]=$!
  pids+=($!)
  sleep 0.5
}
start_tarnwick() {
  local name=$1 env=(HOME="${home[$1]}" TARNWICK_HOME="${home[$1]}/tw")
  [ "${threads[$name]}" = 0 ] || env+=(TARNWICK_PROXY_THREADS="${threads[$name]}")
  env "${env[@]}" "${program[$name]}" proxy --country US >"${home[$name]}/proxy.json" 2>"${home[$name]}/proxy.err" &
  pid[$name]=$!
  pids+=($!)
  for _ in $(seq 100); do grep -q proxy_url "${home[$name]}/proxy.json" 2>/dev/null && return 0; sleep 0.1; done
  echo "$name did not start: $(tail -1 "${home[$name]}/proxy.err")" >&2
  return 1
}

port[haproxy]=$haproxy_port
names+=(haproxy)
start_haproxy
i=0
for spec in "$@"; do
  i=$((i + 1))
  name="tarnwick$i:${spec##*:}"
  program[$name]=$(realpath "${spec%:*}") threads[$name]=${spec##*:} home[$name]=$work/home$i
  port[$name]=$((18190 + i))
  mkdir -p "${home[$name]}/tw"
  printf 'api_key = "bench"\ndefault_port = %s\napi_url = "%s"\n' "${port[$name]}" "$(cat "$work/api.url")" \
    >"${home[$name]}/tw/config.toml"
  names+=("$name")
  start_tarnwick "$name"
done

tunnelbench() { timeout 90 "$work/bench/tunnelbench" "$@" --target "127.0.0.1:$target_port"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

echo "# $(date -u +%FT%TZ) load $(cut -d' ' -f1-3 /proc/loadavg) cpus $(nproc)"
for round in $(seq "$rounds"); do
  order=("${names[@]}")
  [ $((round % 2)) = 0 ] && mapfile -t order < <(printf '%s\n' "${names[@]}" | tac)
  for name in "${order[@]}"; do
    before=$(cpu_ticks "${pid[$name]}")
    result=$(tunnelbench rate --proxy "127.0.0.1:${port[$name]}" --conc 50 --count 20000 --secs 2)
    echo "round=$round cfg=$name $result cpu_ticks=$(($(cpu_ticks "${pid[$name]}") - before))"
  done
done

for n in ${IDLE:-}; do
  for name in "${names[@]}"; do
    kill "${pid[$name]}"
    wait "${pid[$name]}" 2>/dev/null || true
    if [ "$name" = haproxy ]; then start_haproxy; else start_tarnwick "$name"; fi
    tunnelbench rate --proxy "127.0.0.1:${port[$name]}" --conc 50 --count 2000 --secs 0.5 >/dev/null
    echo "idle=$n cfg=$name $(tunnelbench idle --proxy "127.0.0.1:${port[$name]}" --n "$n" --secs 60 --pid "${pid[$name]}")"
  done
done
