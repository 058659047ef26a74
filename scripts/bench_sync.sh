#!/usr/bin/env bash
# Cost of `tolvek sync` as the number of platform docs grows: for each count, a loopback platform
# answers the context request with that many docs (about 50 bytes each, as the platform's short
# docs are), and `tolvek sync` runs into a fresh repository (every doc new) and then again (every
# doc rewritten). The time per doc should stay flat: the writes are linear in the folder's size.
# Usage: bench_sync.sh [doc counts...]   (default: 500 4000 20000)
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args any count -- "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(500 4000 20000)
tolvek="$root/build/tolvek"
[ -x "$tolvek" ] || "$root/scripts/build.sh"

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The platform: GET answers with the reply file of the moment, POST with an empty object.
cat >"$work/platform.py" <<'PY'
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

reply_file, port_file = sys.argv[1], sys.argv[2]

class Platform(BaseHTTPRequestHandler):
    def answer(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(reply_file, "rb") as f:
            self.answer(f.read())

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        self.answer(b"{}")

    def log_message(self, *args):
        pass

server = ThreadingHTTPServer(("127.0.0.1", 0), Platform)
with open(port_file, "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
PY
python3 "$work/platform.py" "$work/reply.json" "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")"

reply() {
  python3 - "$1" >"$work/reply.json" <<'PY'
import json, sys
n = int(sys.argv[1])
docs = {f"doc-{i:05d}": f"# Doc {i}\nKeep module {i} apart.\n" for i in range(n)}
print(json.dumps({"documents": {"tolvekrules.yaml": "process: {}\n", "instructions.md": "# Guidance\n"},
                  "docs": docs}))
PY
}

now() { date +%s.%N; }
printf '%-8s %-10s %10s %12s\n' docs run seconds "µs per doc"
for n in "${counts[@]}"; do
  reply "$n"
  repo="$work/repo-$n"
  home="$work/home-$n"
  mkdir -p "$repo/.tolvek/.platform" "$home"
  git -C "$repo" init -q
  echo "project_id: 7" >"$repo/.tolvek/.platform/config.yaml"
  for run in first again; do
    start=$(now)
    (cd "$repo" && HOME="$home" TOLVEK_HOME="$home/.tolvek" TOLVEK_API_KEY=bench-key TOLVEK_API_URL="$url" \
      "$tolvek" sync >/dev/null)
    end=$(now)
    written=$(find "$repo/.tolvek/.platform/docs" -name '*.md' | wc -l)
    [ "$written" -eq "$n" ] || { echo "sync wrote $written of $n docs" >&2; exit 1; }
    awk -v n="$n" -v run="$run" -v s="$start" -v e="$end" \
      'BEGIN { printf "%-8d %-10s %10.2f %12.1f\n", n, run, e - s, (e - s) * 1e6 / n }'
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
