#!/usr/bin/env bash
# Configures and builds into build/. With --sanitize, the same tree also builds the tool and the
# suite with AddressSanitizer and UBSan (build/asan/); with --tsan, only the monitor and watcher
# tests under ThreadSanitizer, into build-tsan/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
dir="$root/build"; extra=(-DTOLVEK_SANITIZE=OFF); targets=()
if [ "${1:-}" = "--sanitize" ]; then
  extra=(-DTOLVEK_SANITIZE=ON)
elif [ "${1:-}" = "--tsan" ]; then
  dir="$root/build-tsan"; extra=(-DTOLVEK_TSAN=ON -DCMAKE_BUILD_TYPE=Debug); targets=(--target tolvek_tsan_tests)
fi
cmake -S "$root" -B "$dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$dir" "${targets[@]}"
