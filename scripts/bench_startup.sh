#!/usr/bin/env bash
# Start-up cost of the tool: `tolvek --version` against /bin/true, each run N times (default 200).
# Usage: bench_startup.sh [runs]
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args 1 count -- "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-200}
tolvek="$root/build/tolvek"
[ -x "$tolvek" ] || "$root/scripts/build.sh"

time_runs() {
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

true_us=$(time_runs /bin/true)
tolvek_us=$(time_runs "$tolvek" --version)
echo "runs:              $runs"
echo "/bin/true:         $((true_us / 1000)) ms total, $((true_us / runs)) us per run"
echo "tolvek --version:  $((tolvek_us / 1000)) ms total, $((tolvek_us / runs)) us per run"
awk -v t="$tolvek_us" -v b="$true_us" 'BEGIN { printf "ratio:             %.2f\n", t / b }'
