#!/usr/bin/env python3
"""Writes a large Codex CLI rollout in the current record layout, for benchmarks, in one of two
shapes, and prints the token totals the rollout's last report carries.

long (the default): few, long records. Per model call a shell call, its "CommandExecution" item
and its output, a reasoning record and a token report; a third of the calls are test runs whose
outputs are long (coloured pytest lines, the output held twice as Codex holds it).

small: many small records, as a long working session writes them. Per turn a user message, one to
four `exec_command` calls with outputs of 50 B to 4 KB (one in fifty of 40 KB), an `apply_patch`
custom tool call in 30 % of the turns, a cumulative token report with its rate limits and an
assistant message. Commands are mostly reads and searches, with test runs, lint runs and commits
among them; outputs are code and log lines with quotes, tabs and some non-ASCII text.

colour: test runs whose outputs the walk awaits, each of 0.1 to 3 MB of colourised test log
(`npm test`, `pytest --color=yes`): a colour escape (written \\u001b[32m) in every line and raw
non-ASCII marks such as ✓ and —, as Codex CLI writes them. Per call a reasoning record, the call,
its output and a token report.

unanswered: turns of a user message, 200 to 400 `apply_patch` custom tool calls whose outputs
never arrive, one shell call with its output, a token report and an assistant message.

Usage: make_codex_rollout.py OUT SIZE_MB SESSION_ID CWD [long|small|colour|unanswered]
"""
import json
import random
import sys

if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
    print(__doc__.strip())
    sys.exit(0)
if len(sys.argv) not in (5, 6):
    sys.exit("usage: make_codex_rollout.py OUT SIZE_MB SESSION_ID CWD [long|small|colour|unanswered] (see --help)")
out, size_mb, session_id, cwd = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
shape = sys.argv[5] if len(sys.argv) > 5 else "long"
shapes = ("long", "small", "colour", "unanswered")
if shape not in shapes:
    sys.exit("shape must be one of " + ", ".join(shapes))
target = size_mb << 20


def line(record_type, payload, stamp):
    # As Codex CLI writes JSON: non-ASCII text raw, control characters as \u00XX escapes.
    return json.dumps({"timestamp": stamp, "type": record_type, "payload": payload}, separators=(",", ":"),
                      ensure_ascii=shape in ("long", "small")) + "\n"


def stamp_of(n):
    return "2026-12-17T%02d:%02d:%02d.%03dZ" % (8 + n // 36000 % 12, n // 600 % 60, n // 10 % 60, n % 10 * 100)


totals = {"input_tokens": 0, "cached_input_tokens": 0, "output_tokens": 0, "reasoning_output_tokens": 0, "total_tokens": 0}


def add_usage(n):
    last = {"input_tokens": 4000 + n % 7, "cached_input_tokens": 3000, "output_tokens": 120 + n % 5,
            "reasoning_output_tokens": 40, "total_tokens": 0}
    last["total_tokens"] = last["input_tokens"] + last["output_tokens"]
    for key in totals:
        totals[key] += last[key]
    return last


written = 0
f = open(out, "w", encoding="utf-8")


def put(text):
    global written
    f.write(text)
    written += len(text)


put(line("session_meta", {"id": session_id, "timestamp": "2026-12-17T08:00:00.000Z", "cwd": cwd, "originator": "codex_exec",
                          "cli_version": "0.177.3", "model_provider": "openai", "base_instructions": {"text": "b" * 20000}},
         "2026-12-17T08:00:00.000Z"))
put(line("turn_context", {"cwd": cwd, "model": "gpt-5.5", "approval_policy": "never"}, "2026-12-17T08:00:00.001Z"))


def long_shape():
    test_output = "".join(
        "tests/test_payments.py::test_case_%d \x1b[32mPASSED\x1b[0m%s[%3d%%]\n" % (n, " " * 30, n % 100) for n in range(700)
    ) + "\x1b[31mFAILED\x1b[0m tests/test_payments.py::test_retry - assert 1 == 3\n"
    short_output = "src/payments.py:12:RETRIES = 1\n"
    reasoning = {"type": "reasoning", "summary": [], "encrypted_content": "gAAAAB" + "x" * 3000}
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
        last = add_usage(call)
        put(line("event_msg", {"type": "token_count", "info": {"total_token_usage": dict(totals), "last_token_usage": last,
                                                               "model_context_window": 258400}}, stamp))


def small_shape():
    rng = random.Random(40)
    modules = ["src/payments/retry.py", "src/payments/client.py", "src/api/routes.py", "src/models/invoice.py",
               "tests/test_retry.py", "tests/test_client.py", "README.md", "pyproject.toml"]
    # (command, exit code, weight): reads and searches mostly, some test and lint runs, a few commits.
    commands = [
        ("rg -n \"RETRIES\" src tests", 0, 14), ("sed -n '1,160p' src/payments/retry.py", 0, 14),
        ("cat src/payments/client.py", 0, 10), ("ls -la src/payments", 0, 6), ("git status --short", 0, 8),
        ("git diff -- src/payments/retry.py", 0, 8), ("rg --files src | head -50", 0, 5),
        ("python3 -m pytest -q tests/test_retry.py", 1, 9), ("python3 -m pytest -q", 0, 4),
        ("ruff check src", 0, 4), ("git add -A && git commit -q -m 'Retry payments with backoff'", 0, 2),
        ("nl -ba src/api/routes.py | sed -n '40,120p'", 0, 6),
    ]
    weights = [w for _, _, w in commands]
    pool = [
        "def retry(call, attempts=RETRIES):\n",
        "    \"\"\"Calls `call` until it succeeds.\"\"\"\n",
        "\tfor attempt in range(attempts):\n",
        "src/payments/retry.py:12:RETRIES = 3  # raised from 1, see \"payments\" runbook\n",
        "tests/test_retry.py::test_backoff PASSED                                  [ 42%]\n",
        "E       AssertionError: assert 1 == 3\n",
        "-rw-r--r--  1 dev dev  4.1K Dec 17 08:00 client.py\n",
        " M src/payments/retry.py\n",
        "@@ -10,7 +10,9 @@ class Client:\n",
        "        raise PaymentError(f\"declined: {code!r}\")\n",
        "# Zahlungen: Wiederholung nach Fehlschlag \u2014 caf\u00e9 \u2713\n",
        "    return {\"status\": \"ok\", \"retries\": n}\n",
    ]

    def body(size):
        parts = []
        length = 0
        while length < size:
            piece = rng.choice(pool)
            parts.append(piece)
            length += len(piece)
        return "".join(parts)[:size]

    call = 0
    turn = 0
    while written < target:
        turn += 1
        stamp = stamp_of(turn)
        put(line("response_item", {"type": "message", "role": "user", "content": [
            {"type": "input_text", "text": "Turn %d: look at the retry path in %s and make the failing test pass." % (
                turn, rng.choice(modules))}]}, stamp))
        for _ in range(rng.randint(1, 4)):
            call += 1
            command, code, _ = rng.choices(commands, weights)[0]
            call_id = "call_%d" % call
            put(line("response_item", {"type": "function_call", "id": "fc_%d" % call, "name": "exec_command",
                                       "arguments": json.dumps({"cmd": command, "workdir": cwd, "yield_time_ms": 10000}),
                                       "call_id": call_id}, stamp))
            size = 40000 if rng.random() < 0.02 else int(50 * 80 ** rng.random())
            output = body(size)
            put(line("response_item", {"type": "function_call_output", "call_id": call_id, "output":
                                       "Chunk ID: %06x\nWall time: 0.%04d seconds\nProcess exited with code %d\n"
                                       "Original token count: %d\nOutput:\n%s" % (call, call % 9999, code, size // 4, output)},
                     stamp))
        if rng.random() < 0.3:
            call += 1
            call_id = "call_%d" % call
            path = rng.choice(modules)
            put(line("response_item", {"type": "custom_tool_call", "id": "ctc_%d" % call, "call_id": call_id,
                                       "name": "apply_patch", "input": "*** Begin Patch\n*** Update File: %s\n@@\n-RETRIES = 1\n"
                                                                       "+RETRIES = 3\n*** End Patch\n" % path}, stamp))
            put(line("response_item", {"type": "custom_tool_call_output", "call_id": call_id, "output":
                                       "Exit code: 0\nWall time: 0.1 seconds\nOutput:\nSuccess. Updated the following "
                                       "files:\nM %s\n" % path}, stamp))
        last = add_usage(turn)
        put(line("event_msg", {"type": "token_count", "info": {"total_token_usage": dict(totals), "last_token_usage": last,
                                                               "model_context_window": 258400},
                               "rate_limits": {"limit_id": "codex", "primary": {"used_percent": turn % 100, "window_minutes": 300,
                                                                                 "resets_at": 1797500000 + turn},
                                               "secondary": None, "credits": None, "plan_type": None}}, stamp))
        put(line("response_item", {"type": "message", "role": "assistant", "content": [
            {"type": "output_text", "text": "Raised the retry count and re-ran the tests; %d of them pass now." % (turn % 50)}]},
                 stamp))
    sys.stderr.write("%d turns, %d calls\n" % (turn, call))


def colour_shape():
    rng = random.Random(54)
    # One long colourised log, numbered so that no two lines repeat, sliced at line starts.
    log = []
    for n in range(40000):
        kind = n % 9
        if kind == 0:
            log.append("\x1b[1m\x1b[46m RUN \x1b[49m\x1b[22m \x1b[36mv2.1.%d\x1b[39m \x1b[90m/srv/app/packages/pay\x1b[39m\n" % n)
        elif kind < 6:
            log.append(" \x1b[32m\u2713\x1b[39m src/payments/retry_%d.test.ts \x1b[2m(%d tests)\x1b[22m \x1b[33m%dms\x1b[39m\n"
                       % (n, 3 + n % 40, n % 900))
        elif kind < 8:
            log.append("tests/test_payments.py::test_case_%d \x1b[32mPASSED\x1b[0m \u2014 \"retry\" [%3d%%]\n" % (n, n % 100))
        else:
            log.append(" \x1b[31m\u2717\x1b[39m \x1b[1mretries %d times\x1b[22m \u2014 expected \x1b[32m3\x1b[39m, got \x1b[31m1\x1b[39m\n" % n)
    starts = [0]
    for piece in log:
        starts.append(starts[-1] + len(piece))
    text = "".join(log)
    commands = [("npm test -- --colors", 1), ("python3 -m pytest -q --color=yes tests/test_payments.py", 0),
                ("npx vitest run --reporter=verbose", 0)]
    reasoning = {"type": "reasoning", "summary": [], "encrypted_content": "gAAAAB" + "x" * 3000}
    call = 0
    while written < target:
        call += 1
        stamp = stamp_of(call)
        command, code = commands[call % len(commands)]
        call_id = "call_%d" % call
        size = int(100000 * 25 ** rng.random())  # characters: 0.1 to 3 MB once escaped
        first = rng.randrange(len(log) // 2)
        last = first
        while last < len(log) and starts[last] - starts[first] < size:
            last += 1
        output = text[starts[first]:starts[last]]
        put(line("response_item", reasoning, stamp))
        put(line("response_item", {"type": "function_call", "name": "exec_command", "arguments": json.dumps({"cmd": command}),
                                   "call_id": call_id}, stamp))
        put(line("response_item", {"type": "function_call_output", "call_id": call_id, "output":
                                   "Chunk ID: %06x\nWall time: 12.%04d seconds\nProcess exited with code %d\n"
                                   "Original token count: %d\nOutput:\n%s" % (call, call % 9999, code, len(output) // 4, output)},
                 stamp))
        last_usage = add_usage(call)
        put(line("event_msg", {"type": "token_count", "info": {"total_token_usage": dict(totals), "last_token_usage": last_usage,
                                                               "model_context_window": 258400}}, stamp))
    sys.stderr.write("%d calls\n" % call)


def unanswered_shape():
    rng = random.Random(55)
    modules = ["src/payments/retry.py", "src/payments/client.py", "src/api/routes.py", "src/models/invoice.py"]
    call = 0
    turn = 0
    while written < target:
        turn += 1
        stamp = stamp_of(turn)
        put(line("response_item", {"type": "message", "role": "user", "content": [
            {"type": "input_text", "text": "Turn %d: apply the retry change across the services." % turn}]}, stamp))
        for _ in range(rng.randint(200, 400)):
            call += 1
            put(line("response_item", {"type": "custom_tool_call", "id": "ctc_%d" % call, "call_id": "call_%d" % call,
                                       "name": "apply_patch", "input": "*** Begin Patch\n*** Update File: %s\n@@\n"
                                                                       "-RETRIES = 1\n+RETRIES = %d\n*** End Patch\n"
                                                                       % (rng.choice(modules), call % 7)}, stamp))
        call += 1
        call_id = "call_%d" % call
        put(line("response_item", {"type": "function_call", "name": "exec_command", "arguments":
                                   json.dumps({"cmd": "python3 -m pytest -q"}), "call_id": call_id}, stamp))
        put(line("response_item", {"type": "function_call_output", "call_id": call_id, "output":
                                   "Chunk ID: %06x\nWall time: 3.1 seconds\nProcess exited with code 0\n"
                                   "Original token count: 9\nOutput:\n42 passed\n" % call}, stamp))
        last = add_usage(turn)
        put(line("event_msg", {"type": "token_count", "info": {"total_token_usage": dict(totals), "last_token_usage": last,
                                                               "model_context_window": 258400}}, stamp))
        put(line("response_item", {"type": "message", "role": "assistant", "content": [
            {"type": "output_text", "text": "Patched the services; turn %d." % turn}]}, stamp))
    sys.stderr.write("%d turns, %d calls\n" % (turn, call))


{"long": long_shape, "small": small_shape, "colour": colour_shape, "unanswered": unanswered_shape}[shape]()
f.close()
print(json.dumps(totals))
