#!/usr/bin/env bash
# Prints a cached rules document of N rules (default 300) in the shape the synchronisation writes:
# the seven rule sections, each a mapping keyed by rule id, block style with long descriptions
# folded as the YAML dumper folds them (about 460 bytes a rule). With --principles every rule is
# a short principle (id, title, a one-line description and status; about 155 bytes, so that 100,000
# stay under the read limit of 16 MiB): one long section, the worst case for a reader that handles
# a section's rules one against another. Usage: bench_rules_document.sh [--principles] [rules]
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args 1 count --principles -- "$@"
# Shares of the rules per section, out of 20.
sections=(principles:4 process:6 adrs:2 checks:3 invariants:1 constraints:2 guardrails:2)
short=no
if [ "${1:-}" = --principles ]; then
  sections=(principles:20)
  short=yes
  shift
fi
rules=${1:-300}
patterns=(
  '\bdeploy-%d\b.*--prod\b'
  '\bkubectl\s+delete\s+(?:ns|namespace)\s+team-%d\b'
  '\bterraform\s+destroy\b.*stack-%d\b'
  '\brm\s+-rf\s+/srv/data-%d\b'
)
phases=("[pre_commit]" "[pre_push]" "[pre_commit, pre_push]" "[pre_review]" "[session_start]")

echo "project_id: 4f1c2a7e-bench"
echo "synced_at: '2026-01-01T00:00:00Z'"
left=$rules
n=0
for s in "${sections[@]}"; do
  name=${s%%:*}
  share=${s##*:}
  count=$((rules * share / 20))
  [ "$name" = guardrails ] && count=$left
  left=$((left - count))
  echo "$name:"
  for ((i = 0; i < count; i++, n++)); do
    id="$name-rule-$i"
    echo "  $id:"
    echo "    id: $id"
    if [ "$short" = yes ]; then
      printf '    title: Principle %d\n    description: Keep concern %d in its own module.\n    status: active\n' "$n" "$n"
      continue
    fi
    echo "    title: Rule $n of the $name section"
    echo "    description: Keep concern $n of the $name section in its own module so that it can be"
    echo "      tested without the web stack and reused by the command-line tools and the agents."
    echo "    rationale: Decided after incident $n; see the architecture notes."
    if ((n % 17 == 0)); then echo "    status: deprecated"; else echo "    status: active"; fi
    echo "    owningScope: project"
    echo "    applies_at:"
    for phase in ${phases[n % ${#phases[@]}]//[\[\],]/ }; do echo "    - $phase"; done
    if [ "$name" = process ] && ((i % 2 == 0)); then
      if ((i % 4 == 0)); then echo "    enforcement: ask"; else echo "    enforcement: block"; fi
      pattern=${patterns[i / 2 % ${#patterns[@]}]}
      echo "    command_pattern: ${pattern//%d/$i}"
    fi
    if [ "$name" = constraints ] || [ "$name" = guardrails ]; then
      echo "    check_type: file_pattern"
      echo "    config:"
      echo "      pattern: src/module_$i/**"
    fi
  done
done
