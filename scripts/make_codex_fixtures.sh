#!/usr/bin/env bash
# Writes genuine Codex CLI rollouts for the tests: a real `codex exec` against the scripted model
# of codex_model_server.py on loopback, in a throw-away CODEX_HOME.
#
#   scripts/make_codex_fixtures.sh [patch|mcp] [codex binary]
#
# "patch" (tests/fixtures/codex/session.jsonl): a failing test run, the tool's own rules check, an
# apply_patch adding, changing and deleting a file, a commit.
# "mcp" (tests/fixtures/codex/session_mcp.jsonl): the workspace wired by `tolvek setup ensure
# --agent codex` (build/tolvek on PATH), a failing test run, a call of `tolvek mcp serve`'s
# get_rules, an apply_patch of src/calc.py.
# Without a binary, @openai/codex is installed at the pinned version into build/npm-codex.
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args 2 any -- "$@"
script=${1:-patch}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
. "$here/codex_loopback_config.sh"
codex_version=0.177.3
codex=${2:-$root/build/npm-codex/node_modules/.bin/codex}
if [ $# -lt 2 ] && ! grep -qs "\"version\": \"$codex_version\"" "$root/build/npm-codex/node_modules/@openai/codex/package.json"; then
  mkdir -p "$root/build/npm-codex"
  npm install --prefix "$root/build/npm-codex" --no-audit --no-fund --no-save --loglevel=error "@openai/codex@$codex_version" >/dev/null
fi
case $script in
  patch) fixture=session.jsonl ;;
  mcp) fixture=session_mcp.jsonl ;;
  *) echo "usage: $0 [patch|mcp] [codex binary]" >&2; exit 2 ;;
esac
out=$root/tests/fixtures/codex
scratch=/tmp/tolvek-codex-fixture
rm -rf "$scratch"
mkdir -p "$scratch/home/.codex" "$scratch/work" "$out"

CODEX_FIXTURE_SCRIPT=$script python3 "$here/codex_model_server.py" "$scratch/port" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$scratch/port" ] && break; sleep 0.1; done

codex_loopback_config "$scratch/port" "$scratch/work" > "$scratch/home/.codex/config.toml"

cd "$scratch/work"
git init -q .
export GIT_AUTHOR_NAME=Fixture GIT_AUTHOR_EMAIL=fixture@example.com
export GIT_COMMITTER_NAME=Fixture GIT_COMMITTER_EMAIL=fixture@example.com
export HOME=$scratch/home CODEX_HOME=$scratch/home/.codex OPENAI_API_KEY=sk-fixture
if [ "$script" = mcp ]; then
  mkdir -p src
  printf 'def add(a, b):\n    return a - b\n' > src/calc.py
  PATH=$root/build:$PATH "$root/build/tolvek" setup ensure --agent codex </dev/null
  prompt="Fix add"
else
  printf 'RETRIES = 1\n' > app.py
  echo old > old.txt
  printf '# Payments\n\nRun the tests with pytest before committing.\n' > AGENTS.md
  prompt="Raise the retry count"
fi
git add -A && git commit -qm init

PATH=$root/build:$PATH "$codex" exec --skip-git-repo-check "$prompt" </dev/null >"$scratch/exec.log" 2>&1

rollout=$(find "$scratch/home/.codex/sessions" -name 'rollout-*.jsonl' | head -1)
cp "$rollout" "$out/$fixture"
echo "wrote $out/$fixture from $rollout"
