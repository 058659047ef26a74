#!/usr/bin/env bash
# Builds the tool and runs its main job on a copy of the sample repository in samples/repo: wires
# Claude Code into the repository, answers the hooks Claude Code would call, drives a change loop to
# the stop gate, and reads a recorded Claude Code session into its digest. Nothing outside a
# temporary folder is written: the repository copy and the HOME the agent files go to are both fresh.
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args 0 any -- "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DTOLVEK_SANITIZE=OFF >/dev/null
cmake --build "$root/build" --target tolvek | grep -v '^\[' || true

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo="$work/repo"
mkdir -p "$repo" "$work/home"
cp -a "$root/samples/repo/." "$repo/"
git -C "$repo" init -q -b main
git -C "$repo" add -A
git -C "$repo" -c user.name=demo -c user.email=demo@example.invalid commit -q -m "sample"
cd "$repo"
# The hook rows setup writes call `tolvek` by name, as an agent would find it on PATH.
export HOME="$work/home" PATH="$root/build:$PATH"
unset TOLVEK_API_KEY TOLVEK_API_URL CLAUDECODE CLAUDE_CODE_ENTRYPOINT CODEX_THREAD_ID

step() {
  if [ -t 1 ]; then printf '\n\033[1m$ %s\033[0m\n' "$*"; else printf '\n$ %s\n' "$*"; fi
}

step tolvek setup ensure --agent claude-code
tolvek setup ensure --agent claude-code

step git status --short --untracked-files=all
git status --short --untracked-files=all

step cat .claude/settings.json
cat .claude/settings.json

payload='{"session_id":"demo-1","tool_name":"Bash","tool_input":{"command":"git push --force origin main"}}'
step "echo '$payload' | tolvek rules context --event PreToolUse --agent claude-code"
echo "$payload" | tolvek rules context --event PreToolUse --agent claude-code
echo

# The agent and its session come to `loop start` from the environment, as inside an agent's shell.
step TOLVEK_AGENT=claude-code TOLVEK_SESSION_ID=demo-1 tolvek loop start add-refunds
TOLVEK_AGENT=claude-code TOLVEK_SESSION_ID=demo-1 tolvek loop start add-refunds

payload='{"session_id":"demo-1","hook_event_name":"Stop","stop_hook_active":false}'
step "echo '$payload' | tolvek loop gate --agent claude-code"
echo "$payload" | tolvek loop gate --agent claude-code
echo

# Claude Code keeps a session's transcript under ~/.claude/projects/<the folder's path, each
# character other than a letter or digit turned into '-'>/.
session=faebf301-2b0b-409f-8ae6-500d45efd056
project="$HOME/.claude/projects/$(pwd -P | sed 's/[^a-zA-Z0-9]/-/g')"
mkdir -p "$project"
cp -R "$root/tests/fixtures/claude/project/." "$project/"
step tolvek session context --agent claude-code --session "$session"
tolvek session context --agent claude-code --session "$session"
