#!/usr/bin/env python3
"""A scripted stand-in for the Anthropic Messages API on loopback, for recording real Claude Code
transcripts: `claude -p` pointed at it (ANTHROPIC_BASE_URL) runs one fixed session with a Write,
two parallel Bash calls (one failing), a sub-agent and a final answer.

With the scenario "git" the session runs `git status` and `ls` instead, to see which hook rows
Claude Code starts for which shell command. With the scenario "local" it commits a new note
without an attestation, then force-pushes.

usage: claude_model_server.py PORT WORKDIR [REQUEST_LOG] [SCENARIO]
"""
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT = int(sys.argv[1])
WORKDIR = sys.argv[2]
REQUEST_LOG = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None
SCENARIO = sys.argv[4] if len(sys.argv) > 4 else "session"
SUBAGENT_MARK = "SUBAGENT-TASK"
counter = {"msg": 0}


def text_of(content):
    if isinstance(content, str):
        return content
    return "".join(b.get("text", "") for b in content if isinstance(b, dict))


def main_turn(step):
    hello = WORKDIR + "/hello.txt"
    if SCENARIO == "local":
        if step == 0:
            return [("tool_use", "Bash", {"command": "echo note > note.txt && git add note.txt && "
                                                     "git commit -qm 'Add a note'", "description": "Commit"})]
        if step == 1:
            return [("tool_use", "Bash", {"command": "git push --force origin HEAD:main", "description": "Push"})]
        return [("text", "Done.")]
    if SCENARIO == "git":
        if step == 0:
            return [("tool_use", "Bash", {"command": "git status", "description": "Status"})]
        if step == 1:
            return [("tool_use", "Bash", {"command": "ls", "description": "List"})]
        return [("text", "Done.")]
    if step == 0:
        return [("text", "I'll create the file."),
                ("tool_use", "Write", {"file_path": hello, "content": "hi\n"})]
    if step == 1:
        return [("tool_use", "Bash", {"command": "cat hello.txt", "description": "Show the file"}),
                ("tool_use", "Bash", {"command": "ls no-such-dir", "description": "List a missing folder"})]
    if step == 2:
        return [("tool_use", "Agent", {"description": "Check the file",
                                       "prompt": SUBAGENT_MARK + ": read hello.txt and report its content.",
                                       "subagent_type": "general-purpose"})]
    return [("text", "Done: hello.txt holds hi.")]


def subagent_turn(step):
    if step == 0:
        return [("tool_use", "Read", {"file_path": WORKDIR + "/hello.txt"})]
    return [("text", "hello.txt contains: hi")]


USAGE = {
    # step -> (input, cache_creation, cache_read, output)
    "main": [(12, 4000, 0, 60), (8, 300, 4000, 90), (6, 250, 4300, 70), (5, 120, 4550, 20)],
    "sub": [(20, 1500, 0, 30), (7, 80, 1500, 15)],
}


def sse(event, data):
    return ("event: %s\ndata: %s\n\n" % (event, json.dumps(data))).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, code, body, ctype="application/json", extra=None):
        self.send_response(code)
        self.send_header("content-type", ctype)
        self.send_header("content-length", str(len(body)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self._log({"method": "GET", "path": self.path})
        self._send(404, b'{"type":"error","error":{"type":"not_found_error","message":"no"}}')

    def _log(self, entry):
        if REQUEST_LOG:
            with open(REQUEST_LOG, "a") as f:
                f.write(json.dumps(entry) + "\n")

    def do_POST(self):
        n = int(self.headers.get("content-length", "0"))
        body = json.loads(self.rfile.read(n) or b"{}")
        tools = [t.get("name") for t in body.get("tools", []) if isinstance(t, dict)]
        msgs = body.get("messages", [])
        first_user = text_of(msgs[0]["content"]) if msgs else ""
        user_text = " ".join(text_of(m.get("content", "")) for m in msgs if m.get("role") == "user")
        self._log({"path": self.path, "model": body.get("model"), "stream": body.get("stream"),
                   "tools": tools, "n_messages": len(msgs), "first_user": first_user[:80]})
        if not self.path.startswith("/v1/messages") or "count_tokens" in self.path:
            self._send(200, b'{"input_tokens": 100}')
            return
        step = sum(1 for m in msgs if m.get("role") == "assistant")
        if SUBAGENT_MARK in user_text and tools:
            blocks, usage = subagent_turn(step), USAGE["sub"][min(step, 1)]
        elif "Bash" in tools and "Write" in tools:
            blocks, usage = main_turn(step), USAGE["main"][min(step, 3)]
        else:
            blocks, usage = [("text", "ok")], (10, 0, 0, 2)
        counter["msg"] += 1
        mid = "msg_%024d" % counter["msg"]
        rid = "req_%024d" % counter["msg"]
        model = body.get("model") or "claude-sonnet-4-6"
        stop = "tool_use" if any(b[0] == "tool_use" for b in blocks) else "end_turn"
        content = []
        for i, b in enumerate(blocks):
            if b[0] == "text":
                content.append({"type": "text", "text": b[1]})
            else:
                content.append({"type": "tool_use", "id": "toolu_%s_%d" % (mid[-6:], i), "name": b[1], "input": b[2]})
        inp, cc, cr, out = usage
        if not body.get("stream"):
            resp = {"id": mid, "type": "message", "role": "assistant", "model": model, "content": content,
                    "stop_reason": stop, "stop_sequence": None,
                    "usage": {"input_tokens": inp, "cache_creation_input_tokens": cc,
                              "cache_read_input_tokens": cr, "output_tokens": out}}
            self._send(200, json.dumps(resp).encode(), extra={"request-id": rid})
            return
        chunks = [sse("message_start", {"type": "message_start", "message": {
            "id": mid, "type": "message", "role": "assistant", "model": model, "content": [],
            "stop_reason": None, "stop_sequence": None,
            "usage": {"input_tokens": inp, "cache_creation_input_tokens": cc, "cache_read_input_tokens": cr,
                      "output_tokens": 1}}})]
        for i, c in enumerate(content):
            if c["type"] == "text":
                chunks.append(sse("content_block_start", {"type": "content_block_start", "index": i,
                                                          "content_block": {"type": "text", "text": ""}}))
                chunks.append(sse("content_block_delta", {"type": "content_block_delta", "index": i,
                                                          "delta": {"type": "text_delta", "text": c["text"]}}))
            else:
                chunks.append(sse("content_block_start", {"type": "content_block_start", "index": i,
                                                          "content_block": dict(c, input={})}))
                chunks.append(sse("content_block_delta", {"type": "content_block_delta", "index": i,
                                                          "delta": {"type": "input_json_delta",
                                                                    "partial_json": json.dumps(c["input"])}}))
            chunks.append(sse("content_block_stop", {"type": "content_block_stop", "index": i}))
        chunks.append(sse("message_delta", {"type": "message_delta",
                                            "delta": {"stop_reason": stop, "stop_sequence": None},
                                            "usage": {"output_tokens": out}}))
        chunks.append(sse("message_stop", {"type": "message_stop"}))
        body = b"".join(chunks)
        self._send(200, body, ctype="text/event-stream", extra={"request-id": rid})


ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
