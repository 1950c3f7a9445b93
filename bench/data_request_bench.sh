#!/usr/bin/env bash
# data_request against a loopback server: a 1 MiB and a 64 MiB (capped) response, beside curl fetching the
# same URLs in the same run. Prints the times and the ratio. Usage: bench/data_request_bench.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench-data
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target zelkor_data_bench >/dev/null
"$build/src/data/zelkor_data_bench" "${1:-7}"
