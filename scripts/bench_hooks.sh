#!/usr/bin/env bash
# Cost of the hook command `tolvek rules context` on a cached rules document of a few hundred
# rules, against /bin/true in the same run: the enforcement path (every pattern tried, none
# matches) and the phase path (pre_commit context for a git commit). Usage: bench_hooks.sh [runs] [rules]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-200}
rules=${2:-300}
tolvek="$root/build/tolvek"
[ -x "$tolvek" ] || "$root/scripts/build.sh"

repo=$(mktemp -d)
trap 'rm -rf "$repo"' EXIT
git -C "$repo" init -q
mkdir -p "$repo/.tolvek/.platform"
{
  per=$((rules / 3))
  echo "project_id: bench"
  echo "process:"
  for ((i = 0; i < per; i++)); do
    echo "  guard-$i:"
    echo "    title: Guard $i"
    echo "    description: Confirm deploy step $i before running it."
    echo "    enforcement: ask"
    echo "    command_pattern: '\\bdeploy-$i\\b.*--prod\\b'"
    echo "    applies_at: [pre_commit]"
  done
  echo "principles:"
  for ((i = 0; i < per; i++)); do
    echo "  principle-$i: {title: Principle $i, description: Keep concern $i in its own module., applies_at: [pre_commit]}"
  done
  echo "checks:"
  for ((i = 0; i < rules - 2 * per; i++)); do
    echo "  check-$i: {title: Check $i, description: Invariant $i holds., applies_at: [pre_push]}"
  done
} >"$repo/.tolvek/.platform/tolvekrules.yaml"

echo '{"tool_input":{"command":"git status --short"}}' >"$repo/enforce.json"
echo '{"tool_input":{"command":"git commit -m wip"}}' >"$repo/commit.json"

time_runs() {
  local input=$1 start end
  shift
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" <"$input" >/dev/null; done
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

cd "$repo"
# Both paths must answer as expected before they are timed.
[ -z "$("$tolvek" rules context --event PreToolUse <enforce.json)" ] || { echo "enforcement path answered"; exit 1; }
"$tolvek" rules context --phase pre_commit --event PreToolUse <commit.json | grep -q additionalContext ||
  { echo "phase path gave no context"; exit 1; }

true_us=$(time_runs enforce.json /bin/true)
version_us=$(time_runs enforce.json "$tolvek" --version)
enforce_us=$(time_runs enforce.json "$tolvek" rules context --event PreToolUse --agent claude-code)
phase_us=$(time_runs commit.json "$tolvek" rules context --phase pre_commit --event PreToolUse)
echo "runs: $runs, cached rules: $rules"
echo "/bin/true:                $((true_us / runs)) us per run"
echo "tolvek --version:         $((version_us / runs)) us per run"
echo "rules context (enforce):  $((enforce_us / runs)) us per run"
echo "rules context (commit):   $((phase_us / runs)) us per run"
awk -v t="$version_us" -v b="$true_us" 'BEGIN { printf "ratio --version/true:     %.2f\n", t / b }'
awk -v t="$enforce_us" -v b="$true_us" 'BEGIN { printf "ratio enforce/true:       %.2f\n", t / b }'
awk -v t="$phase_us" -v b="$true_us" 'BEGIN { printf "ratio commit/true:        %.2f\n", t / b }'
