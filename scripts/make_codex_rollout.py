#!/usr/bin/env python3
"""Writes a large Codex CLI rollout in the current record layout, for benchmarks: per model call a
shell call, its "CommandExecution" item and its output, a reasoning record and a token report; a
third of the calls are test runs whose outputs are long (coloured pytest lines, the output held
twice as Codex holds it). Prints the token totals the rollout's last report carries.

Usage: make_codex_rollout.py OUT SIZE_MB SESSION_ID CWD
"""
import json
import sys

if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
    print(__doc__.strip())
    sys.exit(0)
if len(sys.argv) != 5:
    sys.exit("usage: make_codex_rollout.py OUT SIZE_MB SESSION_ID CWD (see --help)")
out, size_mb, session_id, cwd = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
target = size_mb << 20


def line(record_type, payload, stamp):
    return json.dumps({"timestamp": stamp, "type": record_type, "payload": payload}, separators=(",", ":")) + "\n"


test_output = "".join(
    "tests/test_payments.py::test_case_%d \x1b[32mPASSED\x1b[0m%s[%3d%%]\n" % (n, " " * 30, n % 100) for n in range(700)
) + "\x1b[31mFAILED\x1b[0m tests/test_payments.py::test_retry - assert 1 == 3\n"
short_output = "src/payments.py:12:RETRIES = 1\n"
reasoning = {"type": "reasoning", "summary": [], "encrypted_content": "gAAAAB" + "x" * 3000}
totals = {"input_tokens": 0, "cached_input_tokens": 0, "output_tokens": 0, "reasoning_output_tokens": 0, "total_tokens": 0}
written = 0
with open(out, "w") as f:
    def put(text):
        global written
        f.write(text)
        written += len(text)

    put(line("session_meta", {"id": session_id, "timestamp": "2026-12-17T08:00:00.000Z", "cwd": cwd, "originator": "codex_exec",
                              "cli_version": "0.177.3", "model_provider": "openai", "base_instructions": {"text": "b" * 20000}},
             "2026-12-17T08:00:00.000Z"))
    put(line("turn_context", {"cwd": cwd, "model": "gpt-5.5", "approval_policy": "never"}, "2026-12-17T08:00:00.001Z"))
    call = 0
    while written < target:
        call += 1
        stamp = "2026-12-17T%02d:%02d:%02d.000Z" % (8 + call // 3600 % 12, call // 60 % 60, call % 60)
        test = call % 3 == 0
        command = "python3 -m pytest -q tests/test_payments.py" if test else "rg -n RETRIES src"
        output = test_output if test else short_output
        code = 1 if test else 0
        call_id = "call_%d" % call
        put(line("response_item", reasoning, stamp))
        put(line("response_item", {"type": "function_call", "name": "exec_command", "call_id": call_id,
                                   "arguments": json.dumps({"cmd": command})}, stamp))
        put(line("event_msg", {"type": "item_completed", "item": {
            "type": "CommandExecution", "id": call_id, "command": ["/bin/bash", "-lc", command], "cwd": "file://" + cwd,
            "status": "failed" if code else "completed", "aggregated_output": output, "exit_code": code}}, stamp))
        put(line("response_item", {"type": "function_call_output", "call_id": call_id,
                                   "output": "Chunk ID: 1a2b3c\nWall time: 1.2 seconds\nProcess exited with code %d\n"
                                             "Original token count: %d\nOutput:\n%s" % (code, len(output) // 4, output)}, stamp))
        last = {"input_tokens": 4000 + call % 7, "cached_input_tokens": 3000, "output_tokens": 120 + call % 5,
                "reasoning_output_tokens": 40, "total_tokens": 0}
        last["total_tokens"] = last["input_tokens"] + last["output_tokens"]
        for key in totals:
            totals[key] += last[key]
        put(line("event_msg", {"type": "token_count", "info": {"total_token_usage": dict(totals), "last_token_usage": last,
                                                               "model_context_window": 258400}}, stamp))
print(json.dumps(totals))
