#!/usr/bin/env bash
# Configures and builds into build/. With --sanitize, the same tree also builds the tool and the
# suite with AddressSanitizer and UBSan (build/asan/); with --tsan, only the monitor, watcher and
# line sieve tests under ThreadSanitizer, into build-tsan/. Shows the build's progress.
# Usage: scripts/build.sh [--sanitize | --tsan]
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args 0 any "--sanitize|--tsan" -- "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
dir="$root/build"; extra=(-DTOLVEK_SANITIZE=OFF); targets=()
# TOLVEK_WERROR=ON in the environment (CI sets it) turns compiler warnings into errors.
werror=(-DTOLVEK_WERROR="${TOLVEK_WERROR:-OFF}")
if [ "${1:-}" = "--sanitize" ]; then
  extra=(-DTOLVEK_SANITIZE=ON)
elif [ "${1:-}" = "--tsan" ]; then
  dir="$root/build-tsan"; extra=(-DTOLVEK_TSAN=ON -DCMAKE_BUILD_TYPE=Debug); targets=(--target tolvek_tsan_tests)
fi
cmake -S "$root" -B "$dir" -G Ninja "${extra[@]}" "${werror[@]}" >/dev/null
cmake --build "$dir" "${targets[@]}"
