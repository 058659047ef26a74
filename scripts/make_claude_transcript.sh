#!/usr/bin/env bash
# Writes a Claude Code transcript of Claude Code's row layout, up to CAP bytes, for benchmarks: per
# API response a text row and a tool_use row with the same message id and usage, a tool result of
# a few KB, a hook attachment.
# Usage: make_claude_transcript.sh CWD SESSION_ID CAP_BYTES OUT
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args 4 any -- "$@"
awk -v cwd="$1" -v sid="$2" -v cap="$3" 'BEGIN {
  t = sprintf("%1200s", ""); gsub(/ /, "t", t)
  o = sprintf("%3000s", ""); gsub(/ /, "o", o)
  s = sprintf("%1500s", ""); gsub(/ /, "s", s)
  h = sprintf("%400s", ""); gsub(/ /, "h", h)
  head = "{\"parentUuid\":\"6f1c\",\"isSidechain\":false,\"userType\":\"external\",\"cwd\":\"" cwd "\",\"sessionId\":\"" sid "\",\"version\":\"2.1.349\",\"gitBranch\":\"main\","
  usage = "\"usage\":{\"input_tokens\":5,\"cache_creation_input_tokens\":120,\"cache_read_input_tokens\":40000,\"output_tokens\":300,\"service_tier\":\"standard\"}"
  written = 0
  for (i = 0; ; i++) {
    tool = (i % 2) ? "Bash" : "Edit"
    stamp = sprintf("\"timestamp\":\"2026-12-17T%02d:%02d:%02d.000Z\",", int(i / 3600) % 24, int(i / 60) % 60, i % 60)
    rows = head stamp "\"type\":\"assistant\",\"requestId\":\"req_" i "\",\"message\":{\"id\":\"msg_" i "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4-6\",\"content\":[{\"type\":\"text\",\"text\":\"" t "\"}]," usage "},\"uuid\":\"a" i "\"}\n"
    rows = rows head stamp "\"type\":\"assistant\",\"requestId\":\"req_" i "\",\"message\":{\"id\":\"msg_" i "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4-6\",\"content\":[{\"type\":\"tool_use\",\"id\":\"toolu_" i "\",\"name\":\"" tool "\",\"input\":{\"file_path\":\"" cwd "/m" (i % 300) ".py\",\"command\":\"pytest -q tests/unit\",\"old_string\":\"x = 1\",\"new_string\":\"x = 2\"}}]," usage "},\"uuid\":\"b" i "\"}\n"
    rows = rows head stamp "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"toolu_" i "\",\"type\":\"tool_result\",\"content\":\"" o "\\nline two \\u00e9\\n\",\"is_error\":false}]},\"toolUseResult\":{\"stdout\":\"" s "\"},\"uuid\":\"c" i "\"}\n"
    rows = rows "{\"type\":\"attachment\",\"attachment\":{\"type\":\"hook_success\",\"content\":\"" h "\"}}\n"
    if (written + length(rows) > cap) break
    printf "%s", rows
    written += length(rows)
  }
}' >"$4"
