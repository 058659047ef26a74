#!/usr/bin/env bash
# `tolvek log` on a change history of about 10 MB: 26,600 changes in 13,300 commits and one run with
# findings per commit (some 40,000 records), served by a static loopback server. Times the compact timeline, the timeline
# with findings (which looks up each commit's run) and `--json` (which re-lays the text as received).
# Usage: bench_log.sh [runs]
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args 1 count -- "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
tolvek="$root/build/tolvek"
[ -x "$tolvek" ] || "$root/scripts/build.sh"

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" TOLVEK_HOME="$work/home/.tolvek" TOLVEK_API_KEY=bench-key
mkdir -p "$HOME" "$work/repo/.tolvek/.platform" "$work/www/api/agent/projects/7"
git -C "$work/repo" init -q
printf 'project_id: 7\n' > "$work/repo/.tolvek/.platform/config.yaml"

python3 - "$work/www/api/agent/projects/7/changes" <<'PY'
import json, sys
commits = 13300
changes, runs = [], []
for c in range(commits):
    sha = "%040x" % (0xabc0000000 + c)
    day = "2026-03-%02dT%02d:%02d:00Z" % (1 + c % 28, c % 24, c % 60)
    for k in range(2):
        changes.append({"id": 2 * c + k, "commit_sha": sha, "project_id": 7, "created_at": day,
                        "primitive_type": "element" if k else "capability", "change_type": "modified",
                        "primitive_id": "el-%d" % c, "primitive_name": "Element %d" % c,
                        "source": "attestation"})
    runs.append({"commit_sha": sha, "created_at": day, "source": "attestation",
                 "attestation": {"git_author_email": "dev%d@example.com" % (c % 50), "agent": "claude-code"},
                 "findings_summary": {"rules": {"warning": 1}},
                 "findings": [{"category": "rules", "severity": "warning", "title": "Module too large",
                               "evidence": {"file": "src/m%d.py" % c, "line": 10}}]})
doc = {"project_id": 7, "window": {"since": "2026-03-01T00:00:00Z", "until": "2026-03-29T00:00:00Z"},
       "filters": {}, "changes": changes, "runs": runs, "truncated": False}
open(sys.argv[1], "w").write(json.dumps(doc))
PY
size=$(stat -c %s "$work/www/api/agent/projects/7/changes")

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work/www" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
server_pid=$!
export TOLVEK_API_URL="http://127.0.0.1:$port"
for _ in $(seq 50); do
  curl -s -o /dev/null "$TOLVEK_API_URL/" 2>/dev/null && break
  sleep 0.1
done

# Best of `runs` wall times, in seconds.
best() {
  local best_time=
  for _ in $(seq "$runs"); do
    local start end t
    start=$(date +%s.%N)
    (cd "$work/repo" && "$tolvek" log --since 60d --limit 100000 "$@" >/dev/null)
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best_time" ] || [ "$(echo "$t < $best_time" | bc)" = 1 ]; then best_time=$t; fi
  done
  printf '%.2f' "$best_time"
}

echo "history document: $((size / 1024)) KiB, 26600 changes, 13300 runs; best of $runs"
printf '%-28s %s s\n' "log" "$(best)"
printf '%-28s %s s\n' "log --findings" "$(best --findings)"
printf '%-28s %s s\n' "log --verbose" "$(best --verbose)"
printf '%-28s %s s\n' "log --json" "$(best --json)"
