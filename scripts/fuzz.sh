#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) in build-fuzz and runs each for a while, one after the other.
#
#   scripts/fuzz.sh [--seconds N] [--runs N] [TARGET...]
#
# A target stops after N seconds (default 120) or N executions, whichever
# comes first; --runs 0 only feeds it its corpora (what CI does, so that a
# target that no longer builds fails there). The JSON and TOML readers get the
# token dictionaries in fuzz/dict, so the search reaches keys and large
# numbers by itself.
#
# Each target starts from its seed corpus (fuzz/corpus/TARGET, left untouched)
# and keeps what it learns in build-fuzz/corpus/TARGET; an input that breaks a
# target is saved in build-fuzz/artifacts/TARGET/. Copy such an input to
# fuzz/regressions/TARGET/ once it is fixed: the sanitizer build's ctest
# replays it from then on. Runs at the lowest priority, one process at a time.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=120
runs=-1
targets=()
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --seconds=*) seconds=${1#*=}; shift ;;
    --runs) runs=$2; shift 2 ;;
    --runs=*) runs=${1#*=}; shift ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
build="build-fuzz"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DCMAKE_CXX_COMPILER=clang++ -DTARNWICK_FUZZ=ON -DTARNWICK_TESTS=OFF \
  -DTARNWICK_SANITIZE=address,undefined -DTARNWICK_WERROR=ON >/dev/null

if ((${#targets[@]} == 0)); then
  # Every target the build knows, the most exposed first.
  targets=(request_head socks_head gateway_answer mcp_message api_records api_error config_file config_validate
           session_info version_cache quote_utf8 shell_quote control_query dns_message)
  while read -r target; do
    [[ " ${targets[*]} " == *" $target "* ]] || targets+=("$target")
  done <"$build/fuzz/targets.txt"
fi
nice -n 19 cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

dictionary_of() {
  case $1 in
    api_records|api_error|session_info|version_cache|mcp_message) echo fuzz/dict/json.dict ;;
    config_file) echo fuzz/dict/toml.dict ;;
    socks_head) echo fuzz/dict/socks.dict ;;
  esac
}

status=0
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
  options=(-max_total_time="$seconds" -runs="$runs" -print_final_stats=1
           -artifact_prefix="$build/artifacts/$target/")
  dictionary=$(dictionary_of "$target")
  [ -n "$dictionary" ] && options+=(-dict="$dictionary")
  if [ "$runs" = 0 ]; then
    echo "-- $target: its corpora"
  else
    echo "-- $target: $seconds s${dictionary:+, $dictionary}"
  fi
  nice -n 19 "$build/fuzz/fuzz_$target" "${options[@]}" "$build/corpus/$target" "fuzz/corpus/$target" ||
    status=1
done
exit "$status"
