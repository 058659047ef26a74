#!/usr/bin/env bash
# Writes genuine Codex CLI rollouts for the tests: a real `codex exec` against the scripted model
# of codex_model_server.py on loopback, in a throw-away CODEX_HOME.
#
#   npm install --prefix /tmp/codex-npm @openai/codex@0.177.3
#   scripts/make_codex_fixtures.sh [/tmp/codex-npm/node_modules/.bin/codex]
set -euo pipefail
codex=${1:-/tmp/codex-npm/node_modules/.bin/codex}
here=$(cd "$(dirname "$0")" && pwd)
out=$here/../tests/fixtures/codex
scratch=/tmp/tolvek-codex-fixture
rm -rf "$scratch"
mkdir -p "$scratch/home/.codex" "$scratch/work" "$out"

python3 "$here/codex_model_server.py" "$scratch/port" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$scratch/port" ] && break; sleep 0.1; done

cat > "$scratch/home/.codex/config.toml" <<TOML
model = "gpt-5.5"
model_provider = "loopback"
approval_policy = "never"
sandbox_mode = "danger-full-access"

[model_providers.loopback]
name = "loopback"
base_url = "http://127.0.0.1:$(cat "$scratch/port")/v1"
wire_api = "responses"
TOML

cd "$scratch/work"
git init -q .
printf 'RETRIES = 1\n' > app.py
echo old > old.txt
printf '# Payments\n\nRun the tests with pytest before committing.\n' > AGENTS.md
export GIT_AUTHOR_NAME=Fixture GIT_AUTHOR_EMAIL=fixture@example.com
export GIT_COMMITTER_NAME=Fixture GIT_COMMITTER_EMAIL=fixture@example.com
git add -A && git commit -qm init

HOME=$scratch/home CODEX_HOME=$scratch/home/.codex OPENAI_API_KEY=sk-fixture \
  "$codex" exec --skip-git-repo-check "Raise the retry count" </dev/null >"$scratch/exec.log" 2>&1

rollout=$(find "$scratch/home/.codex/sessions" -name 'rollout-*.jsonl' | head -1)
cp "$rollout" "$out/session.jsonl"
echo "wrote $out/session.jsonl from $rollout"
