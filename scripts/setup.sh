#!/usr/bin/env bash
# Installs the Debian packages the build needs, and any named as arguments (scripts/tidy.sh names
# clang-tidy, scripts/check_format.sh clang-format, scripts/demo.sh jq); does nothing (and says
# nothing) when all are present.
# Usage: scripts/setup.sh [package ...]
set -euo pipefail
source "$(dirname "$0")/script_args.sh"
script_args any any -- "$@"
packages=(
  g++ cmake ninja-build pkg-config git
  libyaml-dev nlohmann-json3-dev libpcre2-dev libutf8proc-dev libmd4c-dev
  libcurl4-openssl-dev libssl-dev libtomlplusplus-dev
  libgtest-dev libbenchmark-dev libcpp-httplib-dev
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
