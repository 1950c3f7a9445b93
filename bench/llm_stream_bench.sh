#!/bin/sh
# Builds the stream benchmark from the sources it needs and runs it: figures only, no pass/fail.
#   bench/llm_stream_bench.sh [output-folder]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/bench}
mkdir -p "$out"
g++ -std=c++23 -O2 -I"$root/src" "$root/bench/llm_stream_bench.cpp" \
  "$root"/src/llm/stream_http.cpp "$root"/src/llm/stream_text.cpp "$root"/src/llm/stream_proxy.cpp \
  "$root"/src/llm/provider_endpoints.cpp "$root"/src/llm/model_lists.cpp "$root"/src/llm/model_commands.cpp \
  "$root"/src/lib/command_table.cpp "$root"/src/lib/dispatcher.cpp "$root"/src/lib/executor.cpp \
  $(pkg-config --libs libcurl) -lpthread -o "$out/llm_stream_bench"
"$out/llm_stream_bench"
