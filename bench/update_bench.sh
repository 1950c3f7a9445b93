#!/usr/bin/env bash
# Signs a 200 MiB update archive with minisign, then verifies and unpacks it as an install does; prints the
# seconds of each step and the peak memory (flat: the archive is hashed and unpacked as it streams).
#   bench/update_bench.sh [build-dir]     (the test build's libraries; minisign from scripts/lib/setup.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++23 -O2 -I"$root/src" "$root/bench/update_bench.cpp" "$build/src/lib/libzelkor_updater.a" \
  "$build/src/lib/libzelkor_app.a" "$build/src/lib/libzelkor_net.a" "$build/src/lib/libzelkor_core.a" \
  $(pkg-config --libs libsodium libarchive libcurl) -lpthread -o "$work/update_bench"
mkdir -p "$work/release/resources" "$work/unpacked"
head -c 200M /dev/urandom >"$work/release/resources/payload.bin"
printf '#!/bin/sh\n' >"$work/release/zelkor-agent-studio" && chmod 755 "$work/release/zelkor-agent-studio"
tar -cf "$work/update.tar" -C "$work/release" zelkor-agent-studio resources
minisign -G -W -f -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/update.tar" -t "version:9.9.9 target:linux arch:$(uname -m)" >/dev/null
printf 'archive: %s MiB\n' $(( $(stat -c %s "$work/update.tar") / 1048576 ))
"$work/update_bench" "$work/update.tar" "$work/update.tar.minisig" "$work/key.pub" "$work/unpacked" 9.9.9
