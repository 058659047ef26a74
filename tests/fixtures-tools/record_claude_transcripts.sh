#!/usr/bin/env bash
# Records a real Claude Code session against the scripted model server on loopback and copies its
# transcripts (main and sub-agent) into tests/fixtures/claude/project/.
#
#   tests/fixtures-tools/record_claude_transcripts.sh [npm prefix] [output folder]
#
# Without a prefix, @anthropic-ai/claude-code is installed at the pinned version into
# build/npm-claude. A fresh recording to compare with the committed one goes to an output folder
# of its own (default: tests/fixtures/claude).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
claude_version=2.1.349
npm_prefix=${1:-$here/../../build/npm-claude}
if [ $# -lt 1 ] && ! grep -qs "\"version\": \"$claude_version\"" "$npm_prefix/node_modules/@anthropic-ai/claude-code/package.json"; then
  mkdir -p "$npm_prefix"
  npm install --prefix "$npm_prefix" --no-audit --no-fund --no-save --loglevel=error "@anthropic-ai/claude-code@$claude_version" >/dev/null
fi
npm_prefix=$(cd "$npm_prefix" && pwd)
claude_bin=$(ls "$npm_prefix"/node_modules/@anthropic-ai/claude-code-linux-*/claude | head -n 1)
out=${2:-$here/../fixtures/claude}
run=$(mktemp -d /tmp/tolvek-claude-run.XXXXXX)
mkdir -p "$run/home" "$run/work"
git -C "$run/work" init -q
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$here/claude_model_server.py" "$port" "$run/work" "$run/requests.jsonl" &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && break
  sleep 0.1
done
(cd "$run/work" && HOME="$run/home" ANTHROPIC_BASE_URL="http://127.0.0.1:$port" ANTHROPIC_API_KEY=sk-ant-fixture \
  IS_SANDBOX=1 DISABLE_TELEMETRY=1 CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_AUTOUPDATER=1 \
  timeout 120 "$claude_bin" -p "Create hello.txt, show it, then have a sub-agent check it." \
  --dangerously-skip-permissions)
project=$(ls -d "$run"/home/.claude/projects/*/)
session=$(basename "$(ls "$project"*.jsonl | head -n 1)" .jsonl)
# The project folder as Claude Code left it: <session>.jsonl and <session>/subagents/.
rm -rf "$out/project"
mkdir -p "$out"
cp -r "$project" "$out/project"
chmod -R u+rwX,go+rX "$out/project"
echo "recorded session $session (workdir $run/work) into $out"
