#!/usr/bin/env bash
# `tolvek session context` against the leading open-source usage tracker (npm ccusage, pinned, in
# build/npm-peer) and `cat FILE > /dev/null` on the same cached logs, one log of each shape:
#   - a Codex CLI rollout of few, long records, where a third of the calls are test runs with long
#     outputs (make_codex_rollout.py long);
#   - a Codex CLI rollout of many small records: turns of a user message, one to four shell calls
#     with short outputs, a patch in 30 % of them, a token report and an answer
#     (make_codex_rollout.py small);
#   - a Codex CLI rollout of awaited test runs whose outputs are 0.1 to 3 MB of colourised log, a
#     colour escape in every line and raw non-ASCII marks (make_codex_rollout.py colour);
#   - a Codex CLI rollout of turns of 200 to 400 patch calls whose outputs never arrive
#     (make_codex_rollout.py unanswered);
#   - a Claude Code transcript of tool results of a few KB (make_claude_transcript.sh long);
#   - a Claude Code transcript of many small records: short tool calls and results
#     (make_claude_transcript.sh small).
# Each log lives in its own home. The three processes run interleaved in every round so load falls
# on all alike; the table gives medians, with each process's peak memory and the load average the
# round began at. The token totals of both tools are compared first: the race is refused unless
# they agree on every log.
#
# A last row shows the bound on Codex discovery: `session ids` with three 100 MB rollouts of lines
# that are not JSON, under a 1 GiB address-space limit and a 20 s timeout.
#
# Then the loaded case: with every processor busy (one loop per processor, each ending by itself),
# the two Codex shapes that cost most per byte (colourised outputs, unanswered calls) raced again
# against the peer and `cat` as above; and `session context` on the Codex rollout of many small
# records as it runs (its helpers start only on processors other work leaves idle) against the
# same pinned to one processor (`taskset`, so it reads alone), interleaved round by round: medians
# of wall and CPU time.
#
#   scripts/bench_logs_vs_peer.sh [rounds] [codex MB] [claude MB]     (default: 7 200 49)
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args 3 count -- "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-7}
codex_mb=${2:-200}
claude_mb=${3:-49}
tolvek="$root/build/tolvek"
[ -x "$tolvek" ] || "$root/scripts/build.sh"

peer_version=20.0.24
peer_dir="$root/build/npm-peer"
peer="$peer_dir/node_modules/.bin/ccusage"
if ! grep -qs "\"version\": \"$peer_version\"" "$peer_dir/node_modules/ccusage/package.json"; then
  mkdir -p "$peer_dir"
  npm install --prefix "$peer_dir" --no-audit --no-fund --no-save --loglevel=error "ccusage@$peer_version" >/dev/null
fi

work=$(mktemp -d)
busy=()
trap 'for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT
mkdir -p "$work/repo"
git -C "$work/repo" init -q
repo=$(cd "$work/repo" && pwd -P)

codex_session=01a282c3-a796-7ef0-99f4-de284af6135d
claude_session=0b7e1c52-7a4d-4f0e-9b1a-3c2d4e5f6a7b
for shape in long small colour unanswered; do
  codex_log="$work/codex-$shape/.codex/sessions/2026/12/17/rollout-2026-12-17T08-00-00-$codex_session.jsonl"
  mkdir -p "$(dirname "$codex_log")"
  python3 "$root/scripts/make_codex_rollout.py" "$codex_log" "$codex_mb" "$codex_session" "$repo" "$shape" \
    >/dev/null 2>&1
  case $shape in colour | unanswered) continue ;; esac
  claude_log="$work/claude-$shape/.claude/projects/$(printf '%s' "$repo" | tr -c 'A-Za-z0-9' '-')/$claude_session.jsonl"
  mkdir -p "$(dirname "$claude_log")"
  "$root/scripts/make_claude_transcript.sh" "$repo" "$claude_session" $((claude_mb << 20)) "$claude_log" "$shape"
done

junk_home="$work/junk/.codex"
for i in 1 2 3; do
  junk="$junk_home/sessions/2026/12/1$i/rollout-2026-12-1${i}T00-00-00-0000000$i-0000-4000-8000-000000000000.jsonl"
  mkdir -p "$(dirname "$junk")"
  head -c 100000000 < <(yes 'not json, a pasted log line of a broken rollout') >"$junk"
done

# The race, run quiet and then loaded: the logs' totals are compared first, then each log is timed.
cat >"$work/race.py" <<'PY'
import glob, json, os, statistics, subprocess, sys, time
which, rounds, tolvek, peer, repo, work, codex_session, claude_session = sys.argv[1:9]
rounds = int(rounds)


def env(home, **extra):
    e = {k: v for k, v in os.environ.items() if not k.startswith(("CODEX", "CLAUDE", "TOLVEK", "XDG_"))}
    e.update(HOME=home, **extra)
    return e


PEAK = os.path.join(work, "peak")


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def run(argv, environment, capture=False):
    """Wall time in seconds and peak resident memory in MiB of one process (measured by
    /usr/bin/time, whose own start is the same for every row), or its output."""
    if capture:
        return subprocess.run(argv, env=environment, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    start = time.perf_counter()
    status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", PEAK] + argv, env=environment,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("%s failed with status %d" % (argv, status))
    with open(PEAK) as f:
        return wall, int(f.read().split()[-1]) / 1024


CODEX_SHAPES = (("long", "few long records"), ("small", "many small records"),
                ("colour", "awaited colourised test logs"), ("unanswered", "unanswered patch calls"))
logs = []
for shape, label in CODEX_SHAPES:
    if which == "loaded" and shape not in ("colour", "unanswered"):
        continue
    home = os.path.join(work, "codex-" + shape)
    codex_home = os.path.join(home, ".codex")
    logs.append(("Codex CLI rollout, " + label, glob.glob(codex_home + "/sessions/*/*/*/*.jsonl")[0],
                 env(home, CODEX_HOME=codex_home),
                 [tolvek, "session", "context", "--agent", "codex-cli", "--session", codex_session, "--cwd", repo],
                 [peer, "codex", "session", "--json", "--offline"]))
for shape, label in (("long", "tool results of a few KB"), ("small", "many small records")):
    if which == "loaded":
        continue
    home = os.path.join(work, "claude-" + shape)
    logs.append(("Claude Code transcript, " + label, glob.glob(home + "/.claude/projects/*/*.jsonl")[0], env(home),
                 [tolvek, "session", "context", "--agent", "claude-code", "--session", claude_session, "--cwd", repo],
                 [peer, "session", "--json", "--offline"]))

for name, log, environment, ours, theirs in logs:
    facts = json.loads(run(ours, environment, capture=True))["facts"]["tokens"]
    totals = json.loads(run(theirs, environment, capture=True))["totals"]
    mine = (facts["input_uncached"], facts["output"], facts["cache_read"], facts["cache_creation"])
    peer_totals = (totals["inputTokens"], totals["outputTokens"], totals["cacheReadTokens"], totals["cacheCreationTokens"])
    print("%s: totals (new input, output, cache read, cache write) tolvek %s, peer %s" % (name, mine, peer_totals))
    if mine != peer_totals:
        sys.exit("the totals differ: the race is refused")

if which == "loaded":
    print("\nEvery processor busy:")
print("\n| log | size | load | `cat` | tolvek `session context` | × `cat` | tolvek peak | peer | × `cat` | peer peak | peer ÷ tolvek |")
print("|---|---|---|---|---|---|---|---|---|---|---|")
for name, log, environment, ours, theirs in logs:
    subprocess.run(["cat", log], stdout=subprocess.DEVNULL)
    times = {"cat": [], "ours": [], "peer": []}
    peaks = {"ours": [], "peer": []}
    loads = []
    for _ in range(rounds):
        loads.append(load())
        for key, argv in (("cat", ["cat", log]), ("ours", ours), ("peer", theirs)):
            wall, peak = run(argv, environment)
            times[key].append(wall)
            if key in peaks:
                peaks[key].append(peak)
    cat, mine, other = (statistics.median(times[k]) for k in ("cat", "ours", "peer"))
    print("| %s | %d MB | %.1f–%.1f | %.3f s | %.3f s | %.1f | %.1f MiB | %.3f s | %.1f | %.0f MiB | %.2f |" % (
        name, os.path.getsize(log) / 1e6, min(loads), max(loads), cat, mine, mine / cat, max(peaks["ours"]), other,
        other / cat, max(peaks["peer"]), other / mine))

if which == "quiet":
    junk_home = sys.argv[9]
    ids = ["sh", "-c", 'ulimit -v 1048576; exec timeout 20 "$0" session ids --agent codex-cli --cwd /nowhere', tolvek]
    walls = [run(ids, env(os.path.dirname(junk_home), CODEX_HOME=junk_home)) for _ in range(3)]
    print("\n`session ids`, three 100 MB rollouts of lines that are not JSON: %.3f s (median of 3), peak %.1f MiB"
          % (statistics.median(w for w, _ in walls), max(p for _, p in walls)))
PY

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
python3 "$work/race.py" quiet "$rounds" "$tolvek" "$peer" "$repo" "$work" "$codex_session" "$claude_session" "$junk_home"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# Every processor busy, each loop bounded: it ends by itself even if this script is killed.
for _ in $(seq "$(nproc)"); do
  timeout $((120 + rounds * 30)) sh -c 'while :; do :; done' &
  busy+=($!)
done
sleep 2
python3 "$work/race.py" loaded "$rounds" "$tolvek" "$peer" "$repo" "$work" "$codex_session" "$claude_session"
python3 - "$rounds" "$tolvek" "$repo" "$work" "$codex_session" <<'PY'
import glob, os, statistics, subprocess, sys, time
rounds, tolvek, repo, work, codex_session = sys.argv[1:]
home = os.path.join(work, "codex-small")
codex_home = os.path.join(home, ".codex")
environment = {k: v for k, v in os.environ.items() if not k.startswith(("CODEX", "CLAUDE", "TOLVEK", "XDG_"))}
environment.update(HOME=home, CODEX_HOME=codex_home)
argv = [tolvek, "session", "context", "--agent", "codex-cli", "--session", codex_session, "--cwd", repo]
first = str(sorted(os.sched_getaffinity(0))[0])
ways = (("as it runs", argv), ("pinned to one processor", ["taskset", "-c", first] + argv))


def run(command):
    """Wall and CPU time (all threads) in seconds of one process."""
    start = time.perf_counter()
    process = subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("%s failed with status %d" % (command, status))
    return wall, usage.ru_utime + usage.ru_stime


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


before = load()
times = {name: [] for name, _ in ways}
for _ in range(int(rounds)):
    for name, command in ways:
        times[name].append(run(command))
print("\nEvery processor busy (load average %s to %s), Codex CLI rollout of many small records:" % (before, load()))
print("| `session context` | wall | CPU time |\n|---|---|---|")
for name, _ in ways:
    print("| %s | %.3f s | %.3f s |" % (name, statistics.median(w for w, _ in times[name]),
                                       statistics.median(c for _, c in times[name])))
PY
