#!/usr/bin/env bash
# Builds the stream benchmark against the host libraries of a build and runs it: figures only, no pass/fail.
#   bench/llm_stream_bench.sh [build-dir]     (default build/test; built first when it is missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test}
if [[ ! -f $build/src/llm/libzelkor_llm.a ]]; then
  (cd "$root" && cmake --preset test >/dev/null && cmake --build "$build" -j"$(nproc)" --target zelkor_llm zelkor_testing >/dev/null)
fi
bin=$(mktemp /tmp/zelkor_llm_stream_bench.XXXXXX)
trap 'rm -f "$bin"' EXIT
g++ -std=c++23 -O2 -I"$root/src" "$root/bench/llm_stream_bench.cpp" \
  "$build/src/llm/libzelkor_llm.a" "$build/src/lib/libzelkor_testing.a" "$build/src/lib/libzelkor_net.a" \
  "$build/src/lib/libzelkor_core.a" $(pkg-config --libs libcurl libsecret-1) -lpthread -o "$bin"
"$bin"
