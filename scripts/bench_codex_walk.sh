#!/usr/bin/env bash
# Times the Codex CLI rollout walk against `cat FILE > /dev/null` on the same large rollouts, and
# shows the walk's peak memory. Two rollouts per size: one built from the real fixture's records,
# with a 2.5 MB user message every 40 records and reasoning records between them, and one of many
# small records (make_codex_rollout.py small: short shell calls and outputs, patches, a token
# report per turn).
#
# On the many small records of the first size it then races the walk as the tool runs it (helpers
# only on processors other work leaves idle) against the walk alone on its own thread and the walk
# with three helpers whatever the load, interleaved round by round, first on the machine as it is
# and then with every processor busy (one loop per processor, each ending by itself): medians of
# wall and CPU time (every thread of the process).
#
#   scripts/bench_codex_walk.sh [size in MB ...]     (default: 200 2000; TOLVEK_BENCH_ROUNDS=5)
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args any count -- "$@"
here=$(cd "$(dirname "$0")" && pwd)
bench=${TOLVEK_BENCH_BIN:-$here/../build/tolvek_bench}
fixture=$here/../tests/fixtures/codex/session.jsonl
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(200 2000)
scratch=$(mktemp -d)
busy=()
trap 'for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$scratch"' EXIT

time_walk() {
  local file=$1 label=$2 size cat_s start end out walk_ms peak
  size=$(du -m "$file" | cut -f1)
  cat "$file" > /dev/null  # warm the page cache for both
  start=$(date +%s.%N); cat "$file" > /dev/null; end=$(date +%s.%N)
  cat_s=$(echo "$end - $start" | bc -l)
  out=$(TOLVEK_BENCH_ROLLOUT=$file "$bench" --benchmark_filter=^BM_CodexRolloutWalk/ --benchmark_format=json 2>/dev/null)
  walk_ms=$(echo "$out" | python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["real_time"])')
  peak=$(echo "$out" | python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(round(b["peak_rss_MB"]))')
  printf '| %s MB, %s | %.0f ms | %.0f ms | %.2f | %s MB |\n' "$size" "$label" "$(echo "$cat_s * 1000" | bc -l)" \
    "$walk_ms" "$(echo "$walk_ms / ($cat_s * 1000)" | bc -l)" "$peak"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| rollout | cat | walk | ratio | walk peak memory |\n|---|---|---|---|---|\n'
for mb in "${sizes[@]}"; do
  file=$scratch/rollout-$mb.jsonl
  python3 - "$fixture" "$file" "$mb" <<'PY'
import json, sys
fixture, out, mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
records = [json.loads(line) for line in open(fixture) if line.strip()]
big = json.dumps({"timestamp": "t", "type": "response_item", "payload": {"type": "message", "role": "user",
      "content": [{"type": "input_text", "text": "pasted log line \u00e9\\n" * 150000}]}}, separators=(",", ":"))
reasoning = json.dumps({"timestamp": "t", "type": "response_item", "payload": {"type": "reasoning", "summary": [],
      "encrypted_content": "gAAAAB" + "x" * 6000}}, separators=(",", ":"))
target = mb << 20
written = 0
turn = 0
with open(out, "w") as f:
    f.write(json.dumps(records[0], separators=(",", ":")) + "\n")
    while written < target:
        turn += 1
        for i, record in enumerate(records[1:]):
            text = json.dumps(record, separators=(",", ":")).replace('"call_', '"t%d_call_' % turn)
            f.write(text + "\n")
            f.write(reasoning + "\n")
            written += len(text) + len(reasoning) + 2
            if i % 40 == 0:
                f.write(big + "\n")
                written += len(big) + 1
PY
  time_walk "$file" "fixture records"
  rm -f "$file"
  python3 "$here/make_codex_rollout.py" "$file" "$mb" 01a282c3-a796-7ef0-99f4-de284af6135d /work small >/dev/null 2>&1
  time_walk "$file" "many small records"
  [ "$mb" = "${sizes[0]}" ] && cp "$file" "$scratch/small.jsonl"
  rm -f "$file"
done

# One round: each way of walking once, in turn; prints "way wall_ms cpu_ms" lines.
walk_round() {
  local way
  for way in "" Alone ThreeHelpers; do
    TOLVEK_BENCH_ROLLOUT=$1 "$bench" --benchmark_filter="^BM_CodexRolloutWalk$way/" --benchmark_format=json \
      2>/dev/null | python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]
print(sys.argv[1] or "Tool", b["real_time"], b["cpu_time"])' "$way"
  done
}

race() {
  local label=$1 rounds=${TOLVEK_BENCH_ROUNDS:-5} load_before
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  for _ in $(seq "$rounds"); do walk_round "$scratch/small.jsonl"; done | python3 -c '
import statistics, sys
label, load_before = sys.argv[1:]
rows = {}
for line in sys.stdin:
    way, wall, cpu = line.split()
    rows.setdefault(way, []).append((float(wall), float(cpu)))
names = {"Tool": "as the tool walks", "Alone": "alone", "ThreeHelpers": "three helpers"}
load_after = open("/proc/loadavg").read().split()[0]
for way in ("Tool", "Alone", "ThreeHelpers"):
    walls = [w for w, _ in rows[way]]
    cpus = [c for _, c in rows[way]]
    print("| %s (load %s to %s) | %s | %.0f ms (%.0f to %.0f) | %.0f ms |" % (label, load_before, load_after,
          names[way], statistics.median(walls), min(walls), max(walls), statistics.median(cpus)))
' "$label" "$load_before"
}

if [ -f "$scratch/small.jsonl" ]; then
  cat "$scratch/small.jsonl" > /dev/null
  echo
  printf '| machine | walk | wall, median of %s rounds | CPU time |\n|---|---|---|---|\n' "${TOLVEK_BENCH_ROUNDS:-5}"
  race "as it is"
  # Every processor busy, each loop bounded: it ends by itself even if this script is killed.
  for _ in $(seq "$(nproc)"); do
    timeout $((60 + ${TOLVEK_BENCH_ROUNDS:-5} * 30)) sh -c 'while :; do :; done' &
    busy+=($!)
  done
  sleep 2
  race "every processor busy"
fi
