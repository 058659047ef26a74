#!/usr/bin/env bash
# The ceiling on a hook's time and memory, whatever a cloned repository's cache holds: each hostile
# cache (and a hostile payload) is answered a few times by `rules context`, and every answer must
# exit 0, print nothing or one JSON line, and end within the bound. Prints the worst wall time and
# peak memory per case; exits 1 when a case breaks the bound. Usage: bench_hostile_hooks.sh [runs]
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args 1 count -- "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
bound_ms=${TOLVEK_HOOK_BOUND_MS:-6000}  # the hook's time budget (5 s) and room to start and end
tolvek="$root/build/tolvek"
[ -x "$tolvek" ] || "$root/scripts/build.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
payload='{"tool_input":{"command":"npm test -- --runInBand 2>&1 | tail -20"}}'

# Each writer prints a cached rules document.
catastrophic_start_option() {
  echo "process:"
  for i in $(seq 1 100); do echo "  r$i: {enforcement: ask, command_pattern: '(*NO_START_OPT)(?:.*?){14}(?!)'}"; done
}
catastrophic_plain() {
  echo "process:"
  for i in $(seq 1 1000); do echo "  r$i: {enforcement: ask, command_pattern: '(?:.*?){12}(?!)'}"; done
}
many_rules() {
  awk -v n="$1" 'BEGIN { print "process:"; for (i = 0; i < n; i++) {
    printf "  rule-%d: {title: Rule %d, enforcement: ask, command_pattern: \"\\\\bdeploy-%d\\\\b\", applies_at: [pre_commit]}\n", i, i, i } }'
}
merge_bomb() {
  awk 'BEGIN { print "base: &b"; for (i = 0; i < 100000; i++) printf "  k%d: %d\n", i, i;
    print "process:"; print "  merged:"; print "    <<: *b"; print "    enforcement: ask"; print "    command_pattern: x" }'
}
empty_groups() {
  printf "process:\n  groups: {enforcement: ask, command_pattern: '(?:"
  for i in $(seq 1 5000); do printf '()'; done
  printf "n)*[xyz]'}\n"
}

run_case() {
  local name=$1 writer=$2 input=$3 repo="$work/$1" worst_ms=0 worst_kib=0
  mkdir -p "$repo/.tolvek/.platform"
  git -C "$repo" init -q
  if [ "$writer" = fifo ]; then
    mkfifo "$repo/.tolvek/.platform/tolvekrules.yaml"
  elif [ -n "$writer" ]; then
    $writer >"$repo/.tolvek/.platform/tolvekrules.yaml"
    touch -d '-1 minute' "$repo/.tolvek/.platform/tolvekrules.yaml"
  fi
  [ "$input" = payload ] && printf '%s' "$payload" >"$repo/in.json"
  [ "$input" != payload ] && $input >"$repo/in.json"
  for ((r = 0; r < runs; r++)); do
    for args in "--event PreToolUse --agent claude-code" "--phase pre_commit --event PreToolUse"; do
      # shellcheck disable=SC2086
      (cd "$repo" && /usr/bin/time -f '%e %M' -o "$repo/time" "$tolvek" rules context $args <in.json >"$repo/out" 2>"$repo/err") ||
        { echo "$name: exit status $?" >&2; return 1; }
      read -r seconds kib <"$repo/time"
      ms=$(awk -v s="$seconds" 'BEGIN { printf "%d", s * 1000 }')
      ((ms > worst_ms)) && worst_ms=$ms
      ((kib > worst_kib)) && worst_kib=$kib
      [ -s "$repo/err" ] && { echo "$name: wrote to stderr" >&2; return 1; }
      [ "$(wc -l <"$repo/out")" -le 1 ] || { echo "$name: more than one line" >&2; return 1; }
    done
  done
  printf "%-44s %6d ms %8d KiB\n" "$name" "$worst_ms" "$worst_kib"
  ((worst_ms <= bound_ms)) || { echo "$name: over the bound of $bound_ms ms" >&2; return 1; }
}

wide_payload() {
  awk 'BEGIN { printf "{\"tool_input\":{\"command\":\"git commit -m x\"}"; for (i = 0; i < 100000; i++) printf ",\"k%d\":%d", i, i; print "}" }'
}

echo "worst of $runs runs of each hook path, bound $bound_ms ms"
run_case "100 patterns with (*NO_START_OPT)" catastrophic_start_option payload
run_case "1,000 catastrophic patterns" catastrophic_plain payload
run_case "30,000 rules" "many_rules 30000" payload
run_case "100,000 rules (over the size limit)" "many_rules 100000" payload
run_case "merge key pulling 100,000 keys" merge_bomb payload
run_case "pattern with 5,000 empty groups" empty_groups payload
run_case "payload with 100,000 keys" "" wide_payload
run_case "cached document is a FIFO" fifo payload
