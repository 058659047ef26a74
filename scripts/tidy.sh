#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy (every finding an error) over the library and the
# tool, as build/ compiles them. With the unity build on, compile_commands.json lists the batch
# files: each batch is one clang-tidy run, so the headers are parsed once per batch rather than
# once per source, and the project's sources are checked as the batch's headers (HeaderFilterRegex).
# The tests and the benchmarks are left out for time (they would double the run).
# Usage: scripts/tidy.sh [build folder]; TIDY_JOBS sets the parallel runs (default: all cores).
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args 1 any -- "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
[ -f "$build/compile_commands.json" ] || { echo "tidy: no $build/compile_commands.json (build first)" >&2; exit 2; }
"$root/scripts/setup.sh" clang-tidy
tidy=$(command -v run-clang-tidy)
# The library's and the tool's batches; without the unity build, their sources one by one.
if grep -q '/CMakeFiles/tolvek_lib.dir/Unity/' "$build/compile_commands.json"; then
  # Batches are grouped by folder: unity_<folder>_<n>_cxx.cxx.
  files='/CMakeFiles/tolvek(_lib)?\.dir/Unity/unity_[A-Za-z0-9_]+_cxx\.cxx$'
else
  files="^$root/src/(?!.*_test\\.cpp$).*\\.cpp$"
fi
log=$(mktemp); trap 'rm -f "$log"' EXIT
status=0
"$tidy" -quiet -p "$build" -j "${TIDY_JOBS:-$(nproc)}" "$files" >"$log" 2>&1 || status=$?
# run-clang-tidy always asks for colours; the log is plain text.
sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -v -E '^([0-9]+ warnings? (generated|treated as errors)\.?|Suppressed [0-9]+ warnings.*|Use -header-filter=.*|.*clang-tidy(-[0-9]+)? .*-p=.*)$' || true
exit "$status"
