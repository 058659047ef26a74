#!/usr/bin/env bash
# Writes a Claude Code transcript of Claude Code's row layout, up to CAP bytes, for benchmarks, in
# one of two shapes:
#   long (the default): per API response a text row and a tool_use row with the same message id and
#     usage, a tool result of a few KB, a hook attachment;
#   small: many small records, per API response a short text row, a tool_use row with a short input
#     (a shell command or a file to read), a tool result of a line or two and a hook attachment.
# Usage: make_claude_transcript.sh CWD SESSION_ID CAP_BYTES OUT [long|small]
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args 5 any -- "$@"
shape=${5:-long}
case "$shape" in long | small) ;; *) echo "shape must be long or small" >&2; exit 2 ;; esac
awk -v cwd="$1" -v sid="$2" -v cap="$3" -v shape="$shape" 'BEGIN {
  small = shape == "small"
  t = sprintf("%" (small ? 60 : 1200) "s", ""); gsub(/ /, "t", t)
  o = sprintf("%" (small ? 90 : 3000) "s", ""); gsub(/ /, "o", o)
  s = sprintf("%" (small ? 40 : 1500) "s", ""); gsub(/ /, "s", s)
  h = sprintf("%" (small ? 60 : 400) "s", ""); gsub(/ /, "h", h)
  head = "{\"parentUuid\":\"6f1c\",\"isSidechain\":false,\"userType\":\"external\",\"cwd\":\"" cwd "\",\"sessionId\":\"" sid "\",\"version\":\"2.1.349\",\"gitBranch\":\"main\","
  usage = "\"usage\":{\"input_tokens\":5,\"cache_creation_input_tokens\":120,\"cache_read_input_tokens\":40000,\"output_tokens\":300,\"service_tier\":\"standard\"}"
  written = 0
  for (i = 0; ; i++) {
    if (small) {
      tool = (i % 3 == 0) ? "Read" : "Bash"
      input = (tool == "Read") ? "{\"file_path\":\"" cwd "/src/m" (i % 300) ".py\"}" : "{\"command\":\"rg -n retry src/m" (i % 300) ".py\",\"description\":\"Find the retry calls\"}"
    } else {
      tool = (i % 2) ? "Bash" : "Edit"
      input = "{\"file_path\":\"" cwd "/m" (i % 300) ".py\",\"command\":\"pytest -q tests/unit\",\"old_string\":\"x = 1\",\"new_string\":\"x = 2\"}"
    }
    stamp = sprintf("\"timestamp\":\"2026-12-17T%02d:%02d:%02d.000Z\",", int(i / 3600) % 24, int(i / 60) % 60, i % 60)
    rows = head stamp "\"type\":\"assistant\",\"requestId\":\"req_" i "\",\"message\":{\"id\":\"msg_" i "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4-6\",\"content\":[{\"type\":\"text\",\"text\":\"" t "\"}]," usage "},\"uuid\":\"a" i "\"}\n"
    rows = rows head stamp "\"type\":\"assistant\",\"requestId\":\"req_" i "\",\"message\":{\"id\":\"msg_" i "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4-6\",\"content\":[{\"type\":\"tool_use\",\"id\":\"toolu_" i "\",\"name\":\"" tool "\",\"input\":" input "}]," usage "},\"uuid\":\"b" i "\"}\n"
    rows = rows head stamp "\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"toolu_" i "\",\"type\":\"tool_result\",\"content\":\"" o "\\nline two \\u00e9\\n\",\"is_error\":false}]},\"toolUseResult\":{\"stdout\":\"" s "\"},\"uuid\":\"c" i "\"}\n"
    rows = rows "{\"type\":\"attachment\",\"attachment\":{\"type\":\"hook_success\",\"content\":\"" h "\"}}\n"
    if (written + length(rows) > cap) break
    printf "%s", rows
    written += length(rows)
  }
}' >"$4"
