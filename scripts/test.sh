#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (--sanitize: under ASan + UBSan;
# --tsan: the monitor and watcher tests under ThreadSanitizer).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" "$@"
"$root/scripts/mcp_sdk_setup.sh"
dir="$root/build"; selection=(-L '^plain$')
[ "${1:-}" = "--sanitize" ] && selection=(-L '^sanitized$')
[ "${1:-}" = "--tsan" ] && dir="$root/build-tsan" && selection=()
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "${selection[@]}"
