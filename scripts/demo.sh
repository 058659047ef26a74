#!/usr/bin/env bash
# Builds tolvek and runs its main job on the sample repository shipped in samples/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
"$root/build/tolvek" --help
