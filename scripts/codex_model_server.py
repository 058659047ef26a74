#!/usr/bin/env python3
"""A scripted model on loopback that speaks the OpenAI Responses API (streaming), so that a real
`codex exec` writes a genuine rollout without reaching any model.

Each request is answered by the next step of the script, chosen by how many tool outputs the
conversation already holds. The "patch" script (the default): a failing test run, the tool's own
rules check, a patch, a commit, then a closing message. The "mcp" script: a failing test run, a
call of the tool's own MCP server (`get_rules`, named as current Codex names MCP tools: the tool
with its server's namespace beside it), a patch of src/calc.py, then a closing message. The
"commit" script: a change staged and attested with `tolvek attest`, then `git commit` in a shell
call of its own, then a closing message.

Usage: codex_model_server.py PORT_FILE [REQUEST_LOG_DIR]   (CODEX_FIXTURE_SCRIPT=patch|mcp|commit)
The server listens on an ephemeral loopback port and writes that port into PORT_FILE.
"""
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PATCH = (
    "*** Begin Patch\n"
    "*** Add File: notes/plan.md\n"
    "+# Plan\n"
    "+Retry the payment call with backoff.\n"
    "*** Update File: app.py\n"
    "@@\n"
    "-RETRIES = 1\n"
    "+RETRIES = 3\n"
    "*** Delete File: old.txt\n"
    "*** End Patch\n"
)


CALC_PATCH = (
    "*** Begin Patch\n"
    "*** Update File: src/calc.py\n"
    "@@\n"
    " def add(a, b):\n"
    "-    return a - b\n"
    "+    return a + b\n"
    "*** End Patch\n"
)


ATTEST = (
    "printf 'RETRIES = 3\\n' > retry.py && git add retry.py && "
    "tolvek attest --staged-diff-hash \"$(git diff --staged | sha256sum | cut -d' ' -f1)\" "
    "--model fixture-model --summary 'Adds the retry count'"
)


def shell_call(call_id, command, tools):
    """A shell call in whichever shape this Codex build offers."""
    if "exec_command" in tools:
        return {"type": "function_call", "name": "exec_command", "call_id": call_id,
                "arguments": json.dumps({"cmd": command})}
    if "shell_command" in tools:
        return {"type": "function_call", "name": "shell_command", "call_id": call_id,
                "arguments": json.dumps({"command": command})}
    return {"type": "function_call", "name": "shell", "call_id": call_id,
            "arguments": json.dumps({"command": ["bash", "-lc", command]})}


def patch_call(call_id, tools, patch=PATCH):
    kind = tools.get("apply_patch")
    if kind == "custom":
        return {"type": "custom_tool_call", "name": "apply_patch", "call_id": call_id, "input": patch}
    if kind == "function":
        return {"type": "function_call", "name": "apply_patch", "call_id": call_id,
                "arguments": json.dumps({"input": patch})}
    return shell_call(call_id, "apply_patch <<'EOF'\n" + patch + "EOF", tools)


def mcp_call(call_id):
    return {"type": "function_call", "name": "get_rules", "namespace": "mcp__tolvek", "call_id": call_id,
            "arguments": json.dumps({})}


def message(text):
    return {"type": "message", "role": "assistant", "id": "msg_done",
            "content": [{"type": "output_text", "text": text}]}


def next_items(body):
    tools = {}
    for tool in body.get("tools", []):
        name = tool.get("name") or tool.get("function", {}).get("name")
        if name:
            tools[name] = tool.get("type")
    outputs = sum(1 for item in body.get("input", [])
                  if isinstance(item, dict) and item.get("type", "").endswith("_call_output"))
    if os.environ.get("CODEX_FIXTURE_SCRIPT") == "mcp":
        script = [
            lambda: [shell_call("call_test_1", "python3 -m pytest -q tests", tools)],
            lambda: [mcp_call("call_mcp_1")],
            lambda: [patch_call("call_patch_1", tools, CALC_PATCH)],
            lambda: [message("Fixed add and checked the rules.")],
        ]
        return script[min(outputs, len(script) - 1)]()
    if os.environ.get("CODEX_FIXTURE_SCRIPT") == "commit":
        script = [
            lambda: [shell_call("call_attest_1", ATTEST, tools)],
            lambda: [shell_call("call_commit_1", "git commit -q -m 'Add the retry count'", tools)],
            lambda: [message("Added the retry count and committed it.")],
        ]
        return script[min(outputs, len(script) - 1)]()
    script = [
        lambda: [shell_call("call_test_1", "python3 -m pytest -q tests", tools)],
        lambda: [shell_call("call_rules_1", "tolvek rules check --staged", tools)],
        lambda: [patch_call("call_patch_1", tools)],
        lambda: [shell_call("call_commit_1", "git add -A && git commit -q -m 'Retry payments'", tools)],
        lambda: [message("Raised the retry count and wrote the plan.")],
    ]
    return script[min(outputs, len(script) - 1)]()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    counter = 0
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = json.dumps({"data": [{"id": "fixture-model", "object": "model"}], "models": []}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        with Handler.lock:
            Handler.counter += 1
            n = Handler.counter
        if LOG_DIR:
            with open(f"{LOG_DIR}/request-{n}.json", "wb") as f:
                f.write(raw)
        try:
            body = json.loads(raw or b"{}")
        except ValueError:
            body = {}
        items = next_items(body)
        response_id = f"resp_{n}"
        events = [("response.created", {"type": "response.created",
                                         "response": {"id": response_id}})]
        for index, item in enumerate(items):
            events.append(("response.output_item.done",
                           {"type": "response.output_item.done", "output_index": index, "item": item}))
        input_tokens = 1200 * n
        cached = 1000 * (n - 1)
        events.append(("response.completed", {"type": "response.completed", "response": {
            "id": response_id,
            "usage": {"input_tokens": input_tokens, "input_tokens_details": {"cached_tokens": cached},
                      "output_tokens": 40 + n, "output_tokens_details": {"reasoning_tokens": 8},
                      "total_tokens": input_tokens + 40 + n}}}))
        payload = "".join(f"event: {name}\ndata: {json.dumps(data)}\n\n" for name, data in events).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
    print(__doc__.strip())
    sys.exit(0)
if not 2 <= len(sys.argv) <= 3 or sys.argv[1].startswith("-"):
    sys.exit("usage: codex_model_server.py PORT_FILE [REQUEST_LOG_DIR] (see --help)")
LOG_DIR = sys.argv[2] if len(sys.argv) > 2 else None

if __name__ == "__main__":
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(sys.argv[1], "w") as f:
        f.write(str(server.server_address[1]))
    server.serve_forever()
