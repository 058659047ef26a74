#!/usr/bin/env bash
# Builds tolvek and runs its main job on a copy of the sample repository shipped in samples/repo:
# the project's rules, then the hook calls a coding agent makes before a shell command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
tolvek="$root/build/tolvek"
sample="$root/samples/repo"

if [ ! -d "$sample" ]; then
  echo "No sample repository in $sample; showing the command line only."
  "$tolvek" --help
  exit 0
fi

# Never write into the source tree: the sample is copied into a fresh temporary repository.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a "$sample/." "$work/"
git -C "$work" init -q -b main
cd "$work"

step() {
  if [ -t 1 ]; then printf '\n\033[1m$ %s\033[0m\n' "$*"; else printf '\n$ %s\n' "$*"; fi
}

step tolvek rules show
"$tolvek" rules show || echo "(rules show is not in this build yet)"

payload='{"tool_input":{"command":"git commit --no-verify -m wip"}}'
step "echo '$payload' | tolvek rules context --event PreToolUse --agent claude-code"
echo "$payload" | "$tolvek" rules context --event PreToolUse --agent claude-code

payload='{"tool_input":{"command":"git commit -m wip"}}'
step "echo '$payload' | tolvek rules context --phase pre_commit --event PreToolUse"
echo "$payload" | "$tolvek" rules context --phase pre_commit --event PreToolUse

step tolvek rules context --phase session_start --event SessionStart
"$tolvek" rules context --phase session_start --event SessionStart </dev/null
