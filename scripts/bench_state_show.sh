#!/usr/bin/env bash
# Cost of `tolvek state show` on a cached architecture state of many elements, in text and in
# --json form: for each count, a state document with that many keys under "architecture" (100,000
# make about 6 MB, under the read limit). The time per key should stay flat in both forms.
# Usage: bench_state_show.sh [key counts...]   (default: 25000 50000 100000)
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args any count -- "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(25000 50000 100000)
tolvek="$root/build/tolvek"
[ -x "$tolvek" ] || "$root/scripts/build.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
printf '%-8s %-6s %10s %12s\n' keys form seconds "µs per key"
for n in "${counts[@]}"; do
  repo="$work/repo-$n"
  mkdir -p "$repo/.tolvek/.platform" "$work/home"
  git -C "$repo" init -q
  echo "project_id: 7" >"$repo/.tolvek/.platform/config.yaml"
  {
    echo "metadata: {version: '2.0', serial: 1, commit_sha: 0123456789abcdef}"
    echo "architecture:"
    awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "  el-%06d: {type: component, description: Part %d}\n", i, i }'
  } >"$repo/.tolvek/.platform/tolvekstate.yaml"
  for form in text json; do
    args=(state show)
    [ "$form" = json ] && args+=(--json)
    start=$(now)
    (cd "$repo" && HOME="$work/home" TOLVEK_HOME="$work/home/.tolvek" TOLVEK_API_KEY= "$tolvek" "${args[@]}" \
      >"$work/out")
    end=$(now)
    grep -q "el-$(printf '%06d' $((n - 1)))" "$work/out" || { echo "state show $form lacks the last key" >&2; exit 1; }
    awk -v n="$n" -v form="$form" -v s="$start" -v e="$end" \
      'BEGIN { printf "%-8d %-6s %10.2f %12.2f\n", n, form, e - s, (e - s) * 1e6 / n }'
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
