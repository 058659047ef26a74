#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (--sanitize: under ASan + UBSan;
# --tsan: the monitor and watcher tests under ThreadSanitizer).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Set before the build too: test discovery runs the (sanitized) test binary at build time.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$root/scripts/build.sh" "$@"
"$root/scripts/mcp_sdk_setup.sh"
dir="$root/build"
[ "${1:-}" = "--sanitize" ] && dir="$root/build-asan"
[ "${1:-}" = "--tsan" ] && dir="$root/build-tsan"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
