#!/usr/bin/env bash
# Cost of `tolvek rules show` and `tolvek rules check` on a large cached rules document: for each
# count, two linked repositories whose cache holds that many rules in the shape the synchronisation
# writes (bench_rules_document.sh): one spread over the seven sections (only up to 35,000 rules,
# which make about 16 MB, the read limit), one of short principles alone (one long section;
# 100,000 make 15.6 MB). Each has one staged file and a HOME without personal rules. `rules show` lists every rule, `rules show -c`
# the document's largest category, `rules check` evaluates every constraint against the staged
# file. Each row gives the wall time and the processor time (user and system, children included,
# which the load of a shared machine blurs less); the time per rule should stay flat as the count
# grows.
# Usage: bench_rules_show.sh [rule counts...]   (default: 10000 30000)
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args any count -- "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 30000)
tolvek="$root/build/tolvek"
[ -x "$tolvek" ] || "$root/scripts/build.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
# One row per document: label | bench_rules_document.sh option | its largest category.
documents=(
  "7 sections||process"
  "principles|--principles|principle"
)
# One row per timed command: label | arguments | a text its output must hold ({last} is the last
# rule of the document, {category} the largest category, {category_last} its last rule).
cases=(
  "show|rules show|{last}"
  "show -c {category}|rules show -c {category}|{category_last}"
  "check|rules check|need judgment"
)
printf '%-8s %-11s %-20s %8s %8s %12s\n' rules document command wall cpu "cpu per rule"
for n in "${counts[@]}"; do
  for document in "${documents[@]}"; do
    IFS='|' read -r shape option category <<<"$document"
    [ -n "$option" ] || [ "$n" -le 35000 ] || continue
    repo=$(mktemp -d "$work/repo-XXXX")
    mkdir -p "$repo/.tolvek/.platform" "$repo/src/module_1"
    git -C "$repo" init -q
    echo "project_id: 7" >"$repo/.tolvek/.platform/config.yaml"
    options=()
    [ -z "$option" ] || options=("$option")
    "$root/scripts/bench_rules_document.sh" "${options[@]}" "$n" >"$repo/.tolvek/.platform/tolvekrules.yaml"
    echo 'print("staged")' >"$repo/src/module_1/staged.py"
    git -C "$repo" add src
    slugs=$(grep -o '^  [a-z]*-rule-[0-9]*' "$repo/.tolvek/.platform/tolvekrules.yaml" | tr -d ' ')
    last=$(tail -1 <<<"$slugs")
    category_last=$(grep "^$category" <<<"$slugs" | tail -1)
    for row in "${cases[@]}"; do
      IFS='|' read -r label command expected <<<"$row"
      label=${label//\{category\}/$category}
      command=${command//\{category\}/$category}
      expected=${expected//\{last\}/$last}
      expected=${expected//\{category_last\}/$category_last}
      read -ra args <<<"$command"
      TIMEFORMAT='%R %U %S'
      # `rules check` ends with status 1 on an error-level constraint; its output is checked instead.
      times=$({ time (cd "$repo" && HOME="$work/home" TOLVEK_HOME="$work/home/.tolvek" TOLVEK_API_KEY= \
        "$tolvek" "${args[@]}" >"$work/out" 2>&1 || true); } 2>&1)
      grep -q -- "$expected" "$work/out" || { echo "$command for $n rules lacks $expected" >&2; exit 1; }
      read -r wall user system <<<"$times"
      awk -v n="$n" -v shape="$shape" -v label="$label" -v w="$wall" -v u="$user" -v s="$system" \
        'BEGIN { printf "%-8d %-11s %-20s %7.2fs %7.2fs %10.1fµs\n", n, shape, label, w, u + s, (u + s) * 1e6 / n }'
    done
    rm -rf "$repo"
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
