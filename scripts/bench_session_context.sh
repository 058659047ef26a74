#!/usr/bin/env bash
# `tolvek session context` on a Claude Code transcript just under the 50 MiB cap, against
# `cat FILE > /dev/null` of the same (cached) file, interleaved in the same rounds so machine load
# falls on both alike. The transcript has Claude Code's row layout: per API response a text row and
# a tool_use row with the same message id and usage, a tool result of a few KB, a hook attachment.
# Usage: bench_session_context.sh [runs]
set -euo pipefail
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

awk -v cwd="$repo" -v sid="$session" -v cap=52428800 'BEGIN {
  t = sprintf("%1200s", ""); gsub(/ /, "t", t)
  o = sprintf("%3000s", ""); gsub(/ /, "o", o)
  s = sprintf("%1500s", ""); gsub(/ /, "s", s)
  h = sprintf("%400s", ""); gsub(/ /, "h", h)
  head = "{\"parentUuid\":\"6f1c\",\"isSidechain\":false,\"userType\":\"external\",\"cwd\":\"" cwd "\",\"sessionId\":\"" sid "\",\"version\":\"2.1.349\",\"gitBranch\":\"main\","
  usage = "\"usage\":{\"input_tokens\":5,\"cache_creation_input_tokens\":120,\"cache_read_input_tokens\":40000,\"output_tokens\":300,\"service_tier\":\"standard\"}"
  written = 0
  for (i = 0; ; i++) {
    tool = (i % 2) ? "Bash" : "Edit"
    rows = head "\"type\":\"assistant\",\"requestId\":\"req_" i "\",\"message\":{\"id\":\"msg_" i "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4-6\",\"content\":[{\"type\":\"text\",\"text\":\"" t "\"}]," usage "},\"uuid\":\"a" i "\"}\n"
    rows = rows head "\"type\":\"assistant\",\"requestId\":\"req_" i "\",\"message\":{\"id\":\"msg_" i "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4-6\",\"content\":[{\"type\":\"tool_use\",\"id\":\"toolu_" i "\",\"name\":\"" tool "\",\"input\":{\"file_path\":\"" cwd "/m" (i % 300) ".py\",\"command\":\"pytest -q tests/unit\",\"old_string\":\"x = 1\",\"new_string\":\"x = 2\"}}]," usage "},\"uuid\":\"b" i "\"}\n"
    rows = rows head "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"toolu_" i "\",\"type\":\"tool_result\",\"content\":\"" o "\\nline two \\u00e9\\n\",\"is_error\":false}]},\"toolUseResult\":{\"stdout\":\"" s "\"},\"uuid\":\"c" i "\"}\n"
    rows = rows "{\"type\":\"attachment\",\"attachment\":{\"type\":\"hook_success\",\"content\":\"" h "\"}}\n"
    if (written + length(rows) > cap) break
    printf "%s", rows
    written += length(rows)
  }
}' >"$transcript"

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
