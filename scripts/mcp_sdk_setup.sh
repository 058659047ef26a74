#!/usr/bin/env bash
# Installs the official MCP TypeScript SDK client, at a pinned version, into build/npm for the
# end-to-end test of `tolvek mcp serve`. Does nothing when it is already there or npm is missing.
# Usage: scripts/mcp_sdk_setup.sh
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args 0 any -- "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
version=1.32.2
dir="$root/build/npm"
command -v npm >/dev/null || exit 0
manifest="$dir/node_modules/@modelcontextprotocol/sdk/package.json"
if [ -f "$manifest" ] && grep -q "\"version\": \"$version\"" "$manifest"; then exit 0; fi
mkdir -p "$dir"
# npm's cache stays in the build folder too: the suite leaves nothing in the HOME it runs under.
npm install --prefix "$dir" --cache "$dir/.npm-cache" --no-update-notifier --no-audit --no-fund \
  --no-save --loglevel=error "@modelcontextprotocol/sdk@$version" >/dev/null
