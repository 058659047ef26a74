#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (--sanitize: under ASan + UBSan;
# --tsan: the monitor and watcher tests under ThreadSanitizer). ctest runs the suite as a few
# shards of one GoogleTest binary; the closing line, alone on its line, counts the test cases of
# all shards: "N passed, N failed".
# Usage: scripts/test.sh [--sanitize | --tsan]
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args 0 any "--sanitize|--tsan" -- "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" "$@"
"$root/scripts/mcp_sdk_setup.sh"
dir="$root/build"; selection=(-L '^plain$'); reports=plain_shard_
[ "${1:-}" = "--sanitize" ] && selection=(-L '^sanitized$') && reports=sanitized_shard_
[ "${1:-}" = "--tsan" ] && dir="$root/build-tsan" && selection=() && reports=tsan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
rm -rf "$dir/test-results"
status=0
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "${selection[@]}" || status=$?
# A shard that crashed leaves no report: its cases are in neither count, and ctest has failed.
shopt -s nullglob
awk '
  /<testcase / {
    open = 1; failed = 0; completed = ($0 ~ /result="completed"/)
    if ($0 ~ /\/>[[:space:]]*$/) { if (completed) passed++; open = 0 }
    next
  }
  open && /<failure/ { failed = 1 }
  open && /<\/testcase>/ { if (failed) failures++; else if (completed) passed++; open = 0 }
  END { printf "%d passed, %d failed\n", passed, failures }
' /dev/null "$dir/test-results/$reports"*.xml
exit "$status"
