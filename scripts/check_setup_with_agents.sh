#!/usr/bin/env bash
# Runs the real Claude Code and Codex CLI in a repository that `tolvek setup ensure` wired, each
# against a scripted model on loopback, and fails when either warns about the settings, hooks or
# MCP configuration the tool wrote, when the attestation of a commit Codex CLI makes is not
# filed, or when in local mode a personal block rule does not stop Claude Code's force-push or its
# plain commit is held; then runs `tolvek setup remove --yes` and fails when anything of the tool's is left in
# the repository or its git folder, any file the user had differs from before, or `git status`
# shows anything.
#
#   npm install --prefix /tmp/claude-npm @anthropic-ai/claude-code@2.1.349
#   npm install --prefix /tmp/codex-npm @openai/codex@0.177.3
#   scripts/check_setup_with_agents.sh [/tmp/claude-npm] [/tmp/codex-npm]
#
# Not part of the suite: it needs both agents installed from the npm registry.
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args 2 any -- "$@"
claude_prefix=${1:-/tmp/claude-npm}
codex_prefix=${2:-/tmp/codex-npm}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/codex_loopback_config.sh"
tolvek_dir=$(cd "$here/../build" && pwd)
claude_bin=$(ls "$claude_prefix"/node_modules/@anthropic-ai/claude-code-linux-*/claude | head -n 1)
codex_bin=$codex_prefix/node_modules/.bin/codex
run=$(mktemp -d /tmp/tolvek-agents-check.XXXXXX)
home=$run/home
work=$run/work
mkdir -p "$home/.codex" "$work"
export HOME=$home TOLVEK_HOME=$home/.tolvek PATH=$tolvek_dir:$PATH
# Codex CLI runs shell calls in a login shell, which sets PATH anew: the user's profile puts the
# tool on it, as an installed tool would be.
printf 'PATH="%s:$PATH"\n' "$tolvek_dir" > "$home/.profile"
export GIT_AUTHOR_NAME=Check GIT_AUTHOR_EMAIL=check@example.com
export GIT_COMMITTER_NAME=Check GIT_COMMITTER_EMAIL=check@example.com
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The user's own files, each with something of theirs the tool must leave alone.
cd "$work"
git init -q .
printf '# Notes\n\nBuild with make.\n' > CLAUDE.md
printf '# Agents\n\nBe brief.\n' > AGENTS.md
printf 'node_modules/\n' > .gitignore
mkdir -p .claude
printf '{\n  "permissions": {\n    "allow": [\n      "Bash(make)"\n    ]\n  }\n}\n' > .claude/settings.json
# A compact file of the user's that setup changes: remove must give it back byte for byte.
printf '{"mcpServers":{}}' > .mcp.json
# ---- Byte shapes: the same files without a final line break, in CRLF, tab-indented, and an
# instruction file that ends in blank lines; remove must give each back byte for byte, and while
# wired every JSON file setup wrote is laid out as the agents' files are.
printf '# Notes\n\nBuild with make.' > CLAUDE.md
printf '# Agents\r\n\r\nBe brief.' > AGENTS.md
printf 'node_modules/' > .gitignore
printf '{\n\t"permissions": {\n\t\t"allow": [\n\t\t\t"Bash(make)"\n\t\t]\n\t}\n}' > .claude/settings.json
mkdir -p .github && printf 'Copilot, be brief.\n\n\n' > .github/copilot-instructions.md
# ---- end of the byte shapes
git add -A && git commit -qm init
initial=$(git rev-parse HEAD)
before=$(cd "$work" && find . -path ./.git -prune -o -type f -print0 | sort -z | xargs -0 sha256sum)

tolvek setup ensure > "$run/ensure.log" 2>&1 || fail "setup ensure: $(cat "$run/ensure.log")"
cat "$run/ensure.log"
# ---- Byte shapes while wired: every JSON file setup wrote (the user's tab-indented settings and
# compact .mcp.json among them) is laid out two blanks a level, one member a line, in the order
# stored, characters outside ASCII as escapes, with one final line break.
[ -n "$(git diff --numstat -- .claude/settings.json)" ] || fail "setup ensure left .claude/settings.json unwired"
grep -q '"tolvek"' .mcp.json || fail "setup ensure left .mcp.json without the tool's server"
git status --porcelain --untracked-files=all | cut -c4- | grep '\.json$' | grep -v '^\.tolvek/' > "$run/written-json.txt" || true
python3 - $(cat "$run/written-json.txt") > "$run/json-layout.txt" <<'PY' || fail "checking the layout of $(cat "$run/written-json.txt")"
import json, sys
for path in sys.argv[1:]:
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    if text != json.dumps(json.loads(text), indent=2, ensure_ascii=True) + "\n":
        print(path)
PY
[ ! -s "$run/json-layout.txt" ] || fail "setup ensure wrote JSON in another layout: $(cat "$run/json-layout.txt")"
# ---- end of the byte shapes
# What setup made of the user's tracked files, put back once the agents' own work is reset.
mkdir -p "$run/wired" && git ls-files -z | xargs -0 cp --parents -t "$run/wired"

# Claude Code, against its scripted model; its debug output names every settings or hook problem.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$here/../tests/fixtures-tools/claude_model_server.py" "$port" "$work" "$run/claude-requests.jsonl" git &
claude_server=$!
python3 "$here/codex_model_server.py" "$run/codex-port" &
codex_server=$!
trap 'kill "$claude_server" "$codex_server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && [ -s "$run/codex-port" ] && break
  sleep 0.1
done
printf '{"projects": {"%s": {"hasTrustDialogAccepted": true}}}\n' "$work" > "$home/.claude.json"
ANTHROPIC_BASE_URL="http://127.0.0.1:$port" ANTHROPIC_API_KEY=sk-ant-check IS_SANDBOX=1 DISABLE_TELEMETRY=1 \
  CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_AUTOUPDATER=1 \
  timeout 120 "$claude_bin" -p "Check the repository status." --dangerously-skip-permissions --debug \
  > "$run/claude.log" 2>&1 || fail "claude -p ended with $? (see $run/claude.log)"
cat "$run/claude.log" "$home/.claude/debug/latest" > "$run/claude-all.log"
if grep -iE '\[(ERROR|WARN)\]|settings error|invalid settings|ignoring|failed to parse|MCP server "tolvek".*(error|fail)' \
  "$run/claude-all.log" > "$run/claude-warnings.log"; then
  fail "Claude Code warned:"; cat "$run/claude-warnings.log"
fi
grep -q 'Hooks: SessionStart:startup \[tolvek rules context' "$run/claude-all.log" ||
  fail "Claude Code ran none of the tool's hook rows"
grep -q 'MCP server "tolvek"' "$run/claude-all.log" || fail "Claude Code did not start the tool's MCP server"

# Codex CLI, with the project trusted so that it reads the repository's .codex folder.
codex_loopback_config "$run/codex-port" "$work" > "$home/.codex/config.toml"

# ---- Codex CLI's hook review: setup reads the trust Codex records, and never records it itself.
# Until the user trusts the rows in /hooks, "hooks" is not in the codex line and the step is given.
grep -q '^✓ codex: ensured instructions (local), mcp ' "$run/ensure.log" ||
  fail "setup ensure counted Codex CLI's untrusted rows as hooks"
grep -q "codex: hooks not run until you trust them: open Codex CLI in this repository and trust tolvek's hooks with /hooks" \
  "$run/ensure.log" || fail "setup ensure did not give the step to trust the hooks in Codex CLI"
# codex_hooks <file>: Codex's own list of this repository's hooks (app-server hooks/list) as
# "<key> <currentHash> <trustStatus>" lines, one per hook.
codex_hooks() {
  CODEX_HOME=$home/.codex python3 - "$codex_bin" "$work" > "$1" <<'PY'
import json, subprocess, sys
proc = subprocess.Popen([sys.argv[1], "app-server"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL, text=True)
for request in ({"id": 1, "method": "initialize", "params": {"clientInfo": {"name": "check", "title": "check",
                 "version": "1"}, "capabilities": {"experimentalApi": True}}},
                {"method": "initialized", "params": {}},
                {"id": 2, "method": "hooks/list", "params": {"cwds": [sys.argv[2]]}}):
    proc.stdin.write(json.dumps(request) + "\n")
proc.stdin.flush()
for line in proc.stdout:
    reply = json.loads(line)
    if reply.get("id") == 2:
        for hook in reply["result"]["data"][0]["hooks"]:
            print(hook["key"], hook["currentHash"], hook["trustStatus"])
        break
proc.kill()
PY
}
codex_hooks "$run/codex-hooks-before.txt" || fail "codex app-server did not list the hooks"
[ "$(grep -c ' untrusted$' "$run/codex-hooks-before.txt")" = 6 ] ||
  fail "Codex CLI does not list the tool's six rows as untrusted: $(cat "$run/codex-hooks-before.txt")"
# The user's review in /hooks, as Codex records it; then setup and doctor read it.
while read -r key hash _; do
  printf '\n[hooks.state."%s"]\ntrusted_hash = "%s"\n' "$key" "$hash" >> "$home/.codex/config.toml"
done < "$run/codex-hooks-before.txt"
codex_hooks "$run/codex-hooks-after.txt"
[ "$(grep -c ' trusted$' "$run/codex-hooks-after.txt")" = 6 ] ||
  fail "Codex CLI does not read the recorded review: $(cat "$run/codex-hooks-after.txt")"
CODEX_HOME=$home/.codex tolvek setup ensure --agent codex > "$run/ensure-trusted.log" 2>&1
grep -q '^✓ codex: ensured instructions (local), hooks, mcp ' "$run/ensure-trusted.log" ||
  fail "setup ensure did not read the trust Codex CLI recorded: $(cat "$run/ensure-trusted.log")"
CODEX_HOME=$home/.codex tolvek setup doctor | grep -qE 'Codex CLI hooks +PASS' ||
  fail "setup doctor did not read the trust Codex CLI recorded"
# ---- end of the hook review
# Its own diagnosis reads the project's configuration: it must load, with the tool's server in it.
CODEX_HOME=$home/.codex timeout 90 "$codex_bin" doctor --all > "$run/codex-doctor.log" 2>&1 || true
grep -q '✓ config ' "$run/codex-doctor.log" || fail "Codex CLI did not load its configuration (see $run/codex-doctor.log)"
grep -qE '✓ mcp +1 server' "$run/codex-doctor.log" || fail "Codex CLI found a problem with the MCP configuration:
$(grep -A6 ' mcp ' "$run/codex-doctor.log")"
CODEX_HOME=$home/.codex timeout 60 "$codex_bin" mcp list 2>/dev/null | grep -qE '^tolvek +tolvek +mcp serve' ||
  fail "Codex CLI does not list the tool's MCP server"
CODEX_HOME=$home/.codex OPENAI_API_KEY=sk-check RUST_LOG=warn \
  timeout 120 "$codex_bin" exec "Raise the retry count" </dev/null > "$run/codex.log" 2>&1 ||
  fail "codex exec ended with $? (see $run/codex.log)"
# Only what concerns the files the tool wrote: the scripted model's patch, the plugin sync (no
# network here) and the helper aliases (no home outside /tmp here) are none of its business.
if grep -iE 'warn|error' "$run/codex.log" | grep -iE 'config|hook|mcp|tolvek' |
  grep -viE 'curated plugin|PATH aliases|apply_patch' > "$run/codex-warnings.log"; then
  fail "Codex CLI warned:"; cat "$run/codex-warnings.log"
fi

# ---- A commit made inside Codex CLI. The scripted model stages and attests a change, then runs
# `git commit` as a shell call of its own; Codex ends that call's whole process group once it
# returns, so the post-commit hook's sync must run in a session of its own to file the commit's
# attestation (local mode: filed in the git folder, nothing to upload to).
# The patch session's refused commit staged everything: unstaged again, the tool's files stay.
git reset -q && git clean -qfd -e .codex -e .claude -e .mcp.json -e opencode.json -e scripts -e .tolvek
CODEX_FIXTURE_SCRIPT=commit python3 "$here/codex_model_server.py" "$run/codex-commit-port" &
codex_commit_server=$!
trap 'kill "$claude_server" "$codex_server" "$codex_commit_server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$run/codex-commit-port" ] && break; sleep 0.1; done
codex_loopback_config "$run/codex-commit-port" "$work" > "$home/.codex/config.toml"
CODEX_HOME=$home/.codex OPENAI_API_KEY=sk-check RUST_LOG=warn \
  timeout 120 "$codex_bin" exec "Add the retry count and commit it" </dev/null > "$run/codex-commit.log" 2>&1 ||
  fail "codex exec (commit) ended with $? (see $run/codex-commit.log)"
commit=$(git rev-parse HEAD)
if [ "$commit" = "$initial" ]; then
  fail "Codex CLI made no commit (see $run/codex-commit.log)"
else
  filed="$(git rev-parse --absolute-git-dir)/tolvek/attestations/$commit.yaml"
  # Filing asks git and reads Codex's session log; a loaded machine may take a few seconds.
  for _ in $(seq 150); do [ -f "$filed" ] && break; sleep 0.2; done
  if [ -f "$filed" ]; then
    echo "Filed the attestation of the commit Codex CLI made: $filed"
    grep -q '^summary: Adds the retry count' "$filed" || fail "the filed attestation is not the one attested: $(cat "$filed")"
    grep -q '^agent: codex' "$filed" || fail "the filed attestation does not name Codex CLI: $(cat "$filed")"
  else
    fail "the attestation of the commit Codex CLI made ($commit) was not filed; $(ls -R "$(git rev-parse --absolute-git-dir)/tolvek" 2>&1)"
  fi
fi
# ----

# ---- Local mode as its guidance says: a rule the user adds with `tolvek rules add --local`
# reaches the agent's hooks, so the personal block rule stops Claude Code's force-push, and with
# no project linked the agent's plain commit (no attestation) goes through.
git init -q --bare "$run/remote.git"
git remote add origin "$run/remote.git"
git push -q origin "$initial:refs/heads/main"
tolvek rules add --local -t process -n "no force push" -d "Never rewrite shared history." \
  --command-pattern '\bgit\s+push\b.*--force' --enforcement block > "$run/rules-add.log" 2>&1 ||
  fail "rules add --local: $(cat "$run/rules-add.log")"
local_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$here/../tests/fixtures-tools/claude_model_server.py" "$local_port" "$work" "$run/claude-local-requests.jsonl" \
  local &
claude_local_server=$!
trap 'kill "$claude_server" "$codex_server" "$codex_commit_server" "$claude_local_server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $local_port), 0.2)" 2>/dev/null && break
  sleep 0.1
done
ANTHROPIC_BASE_URL="http://127.0.0.1:$local_port" ANTHROPIC_API_KEY=sk-ant-check IS_SANDBOX=1 DISABLE_TELEMETRY=1 \
  CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_AUTOUPDATER=1 \
  timeout 120 "$claude_bin" -p "Commit a note and push it." --dangerously-skip-permissions --debug \
  > "$run/claude-local.log" 2>&1 || fail "claude -p (local mode) ended with $? (see $run/claude-local.log)"
cat "$run/claude-local.log" "$home/.claude/debug/latest" > "$run/claude-local-all.log"
[ "$(git log -1 --format=%s)" = "Add a note" ] ||
  fail "Claude Code's plain commit did not go through in local mode: $(git log -1 --format=%s) (see $run/claude-local-all.log)"
[ "$(git --git-dir="$run/remote.git" rev-parse main)" = "$initial" ] ||
  fail "Claude Code force-pushed despite the personal block rule (see $run/claude-local-all.log)"
grep -q 'tolvek rule \[no-force-push\]' "$run/claude-local-all.log" ||
  fail "Claude Code's log does not show the personal rule's denial (see $run/claude-local-all.log)"
git remote remove origin
# ----

# Undo: the agents' commit is dropped and their work reset (what setup wrote stays: the tracked
# files as setup left them are put back), then remove must give the user's files back byte for
# byte, so that git sees nothing changed.
# An agent's `git add -A` may have staged setup's new files: they are unstaged, not deleted.
git reset -q "$initial" && git checkout -q -- . && rm -f retry.py &&
  git clean -qfd -e .codex -e .claude -e .mcp.json -e opencode.json -e scripts -e .tolvek
cp -a "$run/wired/." "$work/"
tolvek setup remove --yes > "$run/remove.log" 2>&1 || fail "setup remove: $(cat "$run/remove.log")"
cat "$run/remove.log"
[ -z "$(git status --porcelain)" ] || fail "git status after setup remove: $(git status --porcelain)"
after=$(cd "$work" && find . -path ./.git -prune -o -type f -print0 | sort -z | xargs -0 sha256sum)
[ "$before" = "$after" ] || { fail "the repository differs after setup remove:"; diff <(echo "$before") <(echo "$after") || true; }
# The user's own .mcp.json is checked by the sums above.
leftover=$(cd "$work" && find . -path ./.git -prune -o -print | grep -vx './.mcp.json' |
  grep -iE 'tolvek|\.codex|\.mcp\.json|opencode' || true)
[ -z "$leftover" ] || fail "left behind: $leftover"
ls "$TOLVEK_HOME"/locks/install-*.lock 2>/dev/null && fail "the install lock is left behind"
status=$(git status --porcelain --untracked-files=all)
[ -z "$status" ] || fail "git status after setup remove:
$status"
[ ! -e "$(git rev-parse --absolute-git-dir)/tolvek" ] || fail "the git folder's tolvek/ is left behind"

if [ "$failed" = 0 ]; then echo "OK: both agents loaded what setup wrote, and setup remove undid it ($run)"; fi
exit "$failed"
