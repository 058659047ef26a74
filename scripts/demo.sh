#!/usr/bin/env bash
# Builds the tool and runs its main job on a copy of the sample repository in samples/repo: wires
# Claude Code into the repository, answers the hooks Claude Code would call, checks a staged change
# against the sample's constraints, drives a change loop to the stop gate, and reads a recorded
# Claude Code session into its digest. Before each step a sentence says what the agent asked and
# what the tool answered, and why. Nothing outside a temporary folder is written: the repository
# copy and the HOME the agent files go to are both fresh.
# Usage: scripts/demo.sh
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args 0 any -- "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
# jq renders the session digest, which the tool prints as JSON, in a form for people.
"$root/scripts/setup.sh" jq

say() { printf '\n%s\n' "$*" | fold -s -w 100 | sed 's/ *$//'; }
step() {
  if [ -t 1 ]; then printf '\033[1m$ %s\033[0m\n' "$*"; else printf '$ %s\n' "$*"; fi
}

say "Building the tool into build/ (a first build takes a few minutes; ninja shows its progress)."
cmake -S "$root" -B "$root/build" -G Ninja -DTOLVEK_SANITIZE=OFF >/dev/null
cmake --build "$root/build" --target tolvek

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

say "1. The sample repository is wired for Claude Code, as setup does where Claude Code is found:" \
  "an instruction block in CLAUDE.md, hook rows in .claude/settings.json, the MCP entry in" \
  ".mcp.json, and the scripts the git hooks run."
step tolvek setup ensure --agent claude-code
tolvek setup ensure --agent claude-code
say "\"connected\" names the instruction block written: the sample's configuration links the" \
  "repository to a platform project (project_id prj_7f3c21), so CLAUDE.md gets the block for a" \
  "linked project: it names the project and tells the agent to take its architecture, rules and" \
  "specs from the tool. Choosing it needs no key and no address: this demo has neither, and" \
  "nothing is sent anywhere."

say "2. What setup added; every file of the sample is as it was."
step git status --short --untracked-files=all
git status --short --untracked-files=all

say "3. The commands Claude Code will run at its hook moments: at session start, before a shell" \
  "command, after the plan is approved, when it wants to stop, and on a notification."
step cat .claude/settings.json
cat .claude/settings.json

say "4. Claude Code is about to run 'git push --force origin main' and asks the tool first (its" \
  "PreToolUse hook, with the tool call on standard input). The sample's process rule" \
  "no-force-push has enforcement: block and its pattern matches the command, so the answer is" \
  "deny, with the rule's description as the reason Claude Code shows."
payload='{"session_id":"demo-1","tool_name":"Bash","tool_input":{"command":"git push --force origin main"}}'
step "echo '$payload' | tolvek rules context --event PreToolUse --agent claude-code"
echo "$payload" | tolvek rules context --event PreToolUse --agent claude-code
echo

say "5. The agent has staged src/new.py, which prints. rules check, which the pre-commit hook runs," \
  "evaluates the sample's constraints against the staged changes: no-print-in-src fails as an" \
  "error, so the check ends with status 1 and the commit stops. The rejected licence-header and" \
  "max-file-size (a check type the tool does not know) are shown as unevaluated, never as passed;" \
  "the rules that need judgment are listed for the commit's attestation."
mkdir -p src
printf 'def main():\n    print("refund issued")\n' > src/new.py
git add src/new.py
step tolvek rules check
status=0
tolvek rules check 2>&1 || status=$?
echo "(exit status $status)"
git rm -q --cached src/new.py
rm src/new.py

say "6. The agent starts a change loop for the change add-refunds (the agent and its session come" \
  "from the environment, as inside the agent's shell): the loop begins in its spec phase."
step TOLVEK_AGENT=claude-code TOLVEK_SESSION_ID=demo-1 tolvek loop start add-refunds
TOLVEK_AGENT=claude-code TOLVEK_SESSION_ID=demo-1 tolvek loop start add-refunds

say "7. Claude Code wants to end its turn (its Stop hook). The spec of add-refunds is not approved" \
  "yet, so the gate answers block with what is missing, and Claude Code keeps working instead of" \
  "stopping."
payload='{"session_id":"demo-1","hook_event_name":"Stop","stop_hook_active":false}'
step "echo '$payload' | tolvek loop gate --agent claude-code"
echo "$payload" | tolvek loop gate --agent claude-code
echo

# Claude Code keeps a session's transcript under ~/.claude/projects/<the folder's path, each
# character other than a letter or digit turned into '-'>/. The recording was made in a folder of
# its own: its paths are rewritten to this copy, and the file the session wrote is put in place.
session=faebf301-2b0b-409f-8ae6-500d45efd056
recorded_work=/tmp/tolvek-claude-run.gTpSYo/work
recorded_home=/tmp/tolvek-claude-run.gTpSYo/home
here=$(pwd -P)
project="$HOME/.claude/projects/$(printf '%s' "$here" | sed 's/[^a-zA-Z0-9]/-/g')"
mkdir -p "$project"
cp -R "$root/tests/fixtures/claude/project/." "$project/"
find "$project" -type f -exec sed -i \
  -e "s|$recorded_work|$here|g" -e "s|$recorded_home|$HOME|g" \
  -e "s|$(printf '%s' "$recorded_work" | sed 's/[^a-zA-Z0-9]/-/g')|$(basename "$project")|g" {} +
printf 'hi\n' > hello.txt

say "8. A Claude Code session recorded for real (claude -p against a scripted model), moved to this" \
  "copy: the agent was asked to create hello.txt, show it, and have a sub-agent check it. session" \
  "context reads the transcript into the session's digest, in JSON for the desktop app; jq shows it" \
  "here in a form for people."
step "tolvek session context --agent claude-code --session $session | jq -r '...'"
tolvek session context --agent claude-code --session "$session" | jq -r --arg here "$here/" '
  def rel: if type == "string" then ltrimstr($here) else . end;
  .facts as $f
  | "Session \($f.session_id) (\(.status))",
    "  Context window: \($f.context_window.used) of \($f.context_window.window) tokens used",
    ($f.context_window.segments[] | "    \(.tokens) \(.label)"),
    "  Tokens: \($f.tokens.input) in (\($f.tokens.cache_read) read from the cache), \($f.tokens.output) out",
    "  Tool calls:",
    ($f.trace[] | "    \(.tool) x\(.count): \([.children[] | (.fullPath // .label | rel)] | join(", "))"),
    "  Files written:",
    ($f.written_files[] | "    \(.path | rel) (\(.change))"),
    "  Steps: \([$f.steps[].text] | join("; "))",
    "  Tolvek used by the agent: \($f.tolvek_usage.calls) call(s)"'
