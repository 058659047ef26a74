#!/usr/bin/env bash
# `tolvek session context` on a Claude Code transcript just under the 50 MiB cap, against
# `cat FILE > /dev/null` of the same (cached) file, interleaved in the same rounds so machine load
# falls on both alike. The transcript has Claude Code's row layout (make_claude_transcript.sh).
# Usage: bench_session_context.sh [runs]
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args 1 count -- "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-10}
tolvek="$root/build/tolvek"
[ -x "$tolvek" ] || "$root/scripts/build.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
repo="$work/repo"
mkdir -p "$HOME" "$repo"
git -C "$repo" init -q
repo=$(cd "$repo" && pwd -P)
session=0b7e1c52-7a4d-4f0e-9b1a-3c2d4e5f6a7b
project="$HOME/.claude/projects/$(printf '%s' "$repo" | tr -c 'A-Za-z0-9' '-')"
mkdir -p "$project"
transcript="$project/$session.jsonl"

"$root/scripts/make_claude_transcript.sh" "$repo" "$session" 52428800 "$transcript"

context=("$tolvek" session context --agent claude-code --session "$session" --cwd "$repo")
status=$("${context[@]}" | sed -n 's/.*"status":"\([a-z]*\)".*/\1/p')
if [ "$status" != ready ]; then
  echo "session context did not build the digest (status: ${status:-none})" >&2
  exit 1
fi

cat_total=0 context_total=0
for ((r = 0; r < runs; r++)); do
  start=${EPOCHREALTIME/./}
  cat "$transcript" >/dev/null
  mid=${EPOCHREALTIME/./}
  "${context[@]}" >/dev/null
  end=${EPOCHREALTIME/./}
  cat_total=$((cat_total + mid - start))
  context_total=$((context_total + end - mid))
done

echo "transcript: $(($(stat -c %s "$transcript") / 1048576)) MiB, runs: $runs"
awk -v c="$cat_total" -v s="$context_total" -v n="$runs" 'BEGIN {
  printf "%-24s %8.1f ms  %5.2fx\n", "cat FILE > /dev/null", c / n / 1000, 1
  printf "%-24s %8.1f ms  %5.2fx\n", "tolvek session context", s / n / 1000, s / c
}'
