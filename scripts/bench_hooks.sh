#!/usr/bin/env bash
# Cost of the hook commands against /bin/true, in one run: every hook is run once per round, in
# the same rounds as /bin/true and `tolvek --version`, so machine load falls on all alike. The
# repository's cached rules document has the shape the synchronisation writes (see
# bench_rules_document.sh) and holds the given number of rules; the user's personal rules (a HOME
# of the bench's own) hold a block rule and a session-start rule, which the hooks merge with the
# cache. The "local mode" rows run in a repository without a project or cache (through env -C,
# whose own start is in their time).
# Usage: bench_hooks.sh [runs] [rules]
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args 2 count -- "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-200}
rules=${2:-300}
tolvek="$root/build/tolvek"
[ -x "$tolvek" ] || "$root/scripts/build.sh"

repo=$(mktemp -d)
home=$(mktemp -d)
local=$(mktemp -d)
trap 'rm -rf "$repo" "$home" "$local"' EXIT
export HOME=$home TOLVEK_HOME=$home/.tolvek
mkdir -p "$home/.tolvek/user"
cat >"$home/.tolvek/user/rules.yaml" <<'YAML'
process:
  no-force-push:
    title: no force push
    description: Never rewrite shared history.
    status: active
    command_pattern: \bgit\s+push\b.*--force
    enforcement: block
  read-the-plan:
    title: Read the plan
    description: Start from docs/plan.md.
    status: active
    applies_at: [session_start]
YAML
touch -d '-1 minute' "$home/.tolvek/user/rules.yaml"
git -C "$local" init -q
git -C "$repo" init -q
mkdir -p "$repo/.tolvek/.platform"
"$root/scripts/bench_rules_document.sh" "$rules" >"$repo/.tolvek/.platform/tolvekrules.yaml"
# As after a sync some time ago: a document changed within the last seconds is read in full.
touch -d '-1 minute' "$repo/.tolvek/.platform/tolvekrules.yaml"

payload() { printf '{"session_id":"bench","tool_name":"Bash","tool_input":{"command":"%s"}}\n' "$1"; }
payload 'npm test -- --runInBand 2>&1 | tail -20' >"$repo/shell.json"
payload 'git commit -m wip' >"$repo/commit.json"
payload 'git push origin HEAD' >"$repo/push.json"
echo '{"session_id":"bench","source":"startup"}' >"$repo/start.json"
echo '{"session_id":"bench","stop_hook_active":false}' >"$repo/stop.json"
echo '{"session_id":"bench","hook_event_name":"Notification","message":"Claude needs your permission to use Bash"}' >"$repo/notify.json"
# A change bound to the bench session, so the loop hooks do their whole work: the brief is built,
# and the gate blocks on the check before timing, then reads the verdict and yields at its cap.
(cd "$repo" && TOLVEK_AGENT=claude-code TOLVEK_SESSION_ID=bench "$tolvek" loop start bench-change >/dev/null)

# One row per timed process: label | stdin file | expected output (empty, or a text it holds) |
# command line. A new hook command is one more row.
cases=(
  "/bin/true|shell.json||/bin/true"
  "tolvek --version|shell.json|tolvek|$tolvek --version"
  "rules context (enforcement)|shell.json||$tolvek rules context --event PreToolUse --agent claude-code"
  "rules context --phase pre_commit|commit.json|additionalContext|$tolvek rules context --phase pre_commit --event PreToolUse"
  "rules context --phase pre_push|push.json|additionalContext|$tolvek rules context --phase pre_push --event PreToolUse"
  "rules context --phase session_start|start.json|additionalContext|$tolvek rules context --phase session_start --event SessionStart"
  "rules context (enforcement, local mode)|shell.json||env -C $local $tolvek rules context --event PreToolUse --agent claude-code"
  "rules context session_start (local mode)|start.json|additionalContext|env -C $local $tolvek rules context --phase session_start --event SessionStart"
  "loop status --brief --from-hook|start.json|additionalContext|$tolvek loop status --brief --from-hook --agent claude-code"
  "loop gate|stop.json|decision|$tolvek loop gate --agent claude-code"
  "attention record --from-hook|notify.json||$tolvek attention record --from-hook --agent claude-code"
  "sync --session-start (unlinked)|start.json||$tolvek sync --session-start"
)

cd "$repo"
labels=() inputs=() commands=() totals=()
for row in "${cases[@]}"; do
  IFS='|' read -r label input expected command <<<"$row"
  # Each process must answer as expected before it is timed.
  out=$($command <"$input")
  if [ -z "$expected" ] && [ -n "$out" ] && [ "$label" != /bin/true ]; then
    echo "$label answered: $out" >&2
    exit 1
  fi
  if [ -n "$expected" ] && [[ "$out" != *"$expected"* ]]; then
    echo "$label gave no answer holding '$expected': $out" >&2
    exit 1
  fi
  labels+=("$label") inputs+=("$input") commands+=("$command") totals+=(0)
done

for ((r = 0; r < runs; r++)); do
  for i in "${!commands[@]}"; do
    start=${EPOCHREALTIME/./}
    ${commands[i]} <"${inputs[i]}" >/dev/null
    end=${EPOCHREALTIME/./}
    totals[i]=$((totals[i] + end - start))
  done
done

echo "runs: $runs, cached rules: $rules"
base=${totals[0]}
for i in "${!labels[@]}"; do
  awk -v l="${labels[i]}" -v t="${totals[i]}" -v b="$base" -v n="$runs" \
    'BEGIN { printf "%-38s %8.2f ms  %5.2fx\n", l, t / n / 1000, t / b }'
done
