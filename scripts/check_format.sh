#!/usr/bin/env bash
# Checks that every C++ source and header of the repository (tracked, or new and not ignored) is
# laid out as `clang-format -i` with the repository's .clang-format would lay it out; lists each
# place that differs and fails. Installs clang-format when it is missing.
# Usage: scripts/check_format.sh
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args 0 any -- "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" clang-format
cd "$root"
git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.hpp' |
  xargs -0 clang-format --style=file --dry-run --Werror
